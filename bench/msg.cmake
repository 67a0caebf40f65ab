pcbn_add_bench(msg_bench ${CMAKE_CURRENT_LIST_DIR}/msg_bench.cpp)
target_compile_definitions(msg_bench PRIVATE PCBN_DATA_DIR="${PCBN_DATA_DIR}")
add_dependencies(msg_bench messages)
