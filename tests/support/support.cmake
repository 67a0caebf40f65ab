# The support library's own tests, and the main program refusing a run that
# selects no test.
pcbn_add_test(support_tests ${CMAKE_CURRENT_LIST_DIR}/support_test.cpp LIBS kolib_internal)
add_test(NAME support_empty_run_fails COMMAND support_tests --gtest_filter=NoSuchSuite.*)
set_tests_properties(support_empty_run_fails PROPERTIES WILL_FAIL TRUE)
