# The regexp dump, the failure memo and the step limit. The pathological
# patterns run apart with a timeout, so that exponential backtracking shows
# as a failure rather than a hang.
pcbn_add_test(kolib_regexp_bounded_tests ${CMAKE_CURRENT_LIST_DIR}/regexp_bounded_test.cpp
  LIBS kolib_internal)
pcbn_test_mode(kolib_regexp_bounded_tests kolib_regexp_pathological ONLY RegexpPathological)
set_tests_properties(kolib_regexp_pathological PROPERTIES TIMEOUT 60)
