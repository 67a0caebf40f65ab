pcbn_add_bench(strings_bench ${CMAKE_CURRENT_LIST_DIR}/strings_bench.cpp)
