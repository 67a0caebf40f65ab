# File status and path status, with and without batch mode, against stat.
pcbn_add_bench(paths_bench ${CMAKE_CURRENT_LIST_DIR}/paths_bench.cpp)
