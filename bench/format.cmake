pcbn_add_bench(format_bench ${CMAKE_CURRENT_LIST_DIR}/format_bench.cpp)
