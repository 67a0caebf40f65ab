# Tests of the design database and PCB toolkit stand-in.
pcbn_add_test(toolkit_test
  ${CMAKE_CURRENT_LIST_DIR}/toolkit_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit_files_test.cpp
  LIBS toolkit)

# Clean-up paths when memory runs out (a failing operator new).
pcbn_add_test(toolkit_oom_test ${CMAKE_CURRENT_LIST_DIR}/toolkit_oom_test.cpp LIBS toolkit testsupport_new)
