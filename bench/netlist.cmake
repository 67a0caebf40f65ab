# The netlist writer and pcbnetlist on a synthetic board of 1,000,000 pins.
if(TARGET netlister_direct)
  pcbn_add_bench(netlist_bench ${CMAKE_CURRENT_LIST_DIR}/netlist_bench.cpp LIBS netlister_direct)
  if(TARGET pcbnetlist)
    target_compile_definitions(netlist_bench PRIVATE PCBNETLIST_PATH="$<TARGET_FILE:pcbnetlist>")
    add_dependencies(netlist_bench pcbnetlist)
  endif()
endif()
