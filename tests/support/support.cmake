# The support library's own tests, and the main program refusing a run that
# selects no test.
pcbn_add_test(support_tests ${CMAKE_CURRENT_LIST_DIR}/support_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp LIBS kolib_internal)
# The program that the process tests start.
add_executable(support_process_child ${CMAKE_CURRENT_LIST_DIR}/process_child.cpp)
add_dependencies(support_tests support_process_child)
target_compile_definitions(support_tests PRIVATE
  PROCESS_CHILD_PATH="$<TARGET_FILE:support_process_child>")
add_test(NAME support_empty_run_fails COMMAND support_tests --gtest_filter=NoSuchSuite.*)
set_tests_properties(support_empty_run_fails PROPERTIES WILL_FAIL TRUE)
# On Windows the counting operator new also takes over the C++ runtime DLL's,
# which the other DLLs are bound to.
if(WIN32)
  target_sources(testsupport_new PRIVATE ${CMAKE_CURRENT_LIST_DIR}/counting_new_win32.cpp)
endif()
# Child processes (process.h), one implementation a platform.
if(WIN32)
  target_sources(testsupport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/process_win32.cpp)
else()
  target_sources(testsupport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/process_posix.cpp)
endif()
