pcbn_add_bench(regexp_bench ${CMAKE_CURRENT_LIST_DIR}/regexp_bench.cpp)
pcbn_add_bench(number_bench ${CMAKE_CURRENT_LIST_DIR}/number_bench.cpp)
