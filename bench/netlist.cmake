# The netlist writer and pcbnetlist on a synthetic board of 1,000,000 pins.
pcbn_add_bench(netlist_bench ${CMAKE_CURRENT_LIST_DIR}/netlist_bench.cpp LIBS netlister_internal)
target_compile_definitions(netlist_bench PRIVATE PCBNETLIST_PATH="$<TARGET_FILE:pcbnetlist>")
add_dependencies(netlist_bench pcbnetlist)
