# Golden-file tests of the pcbnetlist command (they run the built program).
pcbn_add_test(pcbnetlist_test ${CMAKE_CURRENT_LIST_DIR}/pcbnetlist_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/$<IF:$<BOOL:${WIN32}>,run_tool_win32.cpp,run_tool_posix.cpp>)
add_dependencies(pcbnetlist_test pcbnetlist)
target_compile_definitions(pcbnetlist_test PRIVATE
  PCBNETLIST_EXE="$<TARGET_FILE:pcbnetlist>"
  PCBN_TOOL_DATA="${CMAKE_CURRENT_LIST_DIR}/data"
  PCBN_EXAMPLES="${PROJECT_SOURCE_DIR}/examples"
  PCBN_VERSION="${PROJECT_VERSION}")
