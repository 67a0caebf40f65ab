# pcbnetlist on KiCad netlist exports (runs the built program).
pcbn_add_test(kicad_test ${CMAKE_CURRENT_LIST_DIR}/kicad_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/$<IF:$<BOOL:${WIN32}>,run_tool_win32.cpp,run_tool_posix.cpp> LIBS testsupport)
add_dependencies(kicad_test pcbnetlist)
target_compile_definitions(kicad_test PRIVATE
  PCBNETLIST_EXE="$<TARGET_FILE:pcbnetlist>"
  PCBN_TOOL_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
