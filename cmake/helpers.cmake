# Shared helpers for test registration.
#
# pcbn_add_test(NAME src... LIBS lib...)
#   Builds a GoogleTest executable NAME and registers its tests with CTest.
# pcbn_add_env_test(NAME TARGET target FILTER gtest-filter ENV VAR=VALUE...)
#   Registers TARGET once more as one CTest test that runs only the tests
#   matching FILTER with the given environment. Use it for behaviour chosen by
#   environment variables that a module reads once per process.

function(pcbn_add_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "PCBN_DATA_DIR=${PCBN_DATA_DIR}")
endfunction()

function(pcbn_add_env_test name)
  cmake_parse_arguments(T "" "TARGET;FILTER" "ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_TARGET} --gtest_filter=${T_FILTER})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
endfunction()
