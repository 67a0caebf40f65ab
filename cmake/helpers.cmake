# Shared helpers for test registration.
#
# Every test program gets WDIR, the directory where the build puts the message
# files, in its environment.
#
# pcbn_add_test(NAME src... LIBS lib...)
#   Builds a GoogleTest executable NAME (with the support library's main, which
#   fails a run that selects no test) and registers each of its tests with
#   CTest, except the tests that a mode of pcbn_test_mode claims as its own.
#   The registration is made at the end of the directory, so that the modes
#   may be declared after the executable.
#
# pcbn_test_mode(TARGET NAME [ENV VAR=VALUE...] [ONLY pattern...]
#                [ALSO pattern...] [EXCEPT pattern...])
#   One row of a table of mode runs: registers TARGET once more as the CTest
#   test NAME, run with the environment ENV (settings a module reads once per
#   process) on the tests of the patterns of ONLY and ALSO, less those of
#   EXCEPT. ONLY: tests that need this environment; they are left out of the
#   plain registration. ALSO: tests of the plain run checked again in this
#   environment. A pattern without a dot names a whole suite ("Suite" stands
#   for "Suite.*").
#
# pcbn_add_env_test(NAME TARGET target FILTER gtest-filter ENV VAR=VALUE...)
#   Registers TARGET once more as one CTest test that runs only the tests
#   matching FILTER with the given environment; the plain registration keeps
#   those tests too. Prefer pcbn_test_mode, which keeps mode-only tests out of
#   the plain run.

function(pcbn_add_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport_main GTest::gtest)
  # The message files every test finds along WDIR.
  add_dependencies(${name} messages)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _pcbn_register_plain [[${name}]])")
endfunction()

function(_pcbn_register_plain name)
  get_property(only TARGET ${name} PROPERTY PCBN_MODE_ONLY)
  set(filter_args)
  if(only)
    list(REMOVE_DUPLICATES only)
    list(JOIN only ":" excluded)
    set(filter_args TEST_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter_args}
    PROPERTIES ENVIRONMENT "WDIR=${PCBN_DATA_DIR}")
endfunction()

# The gtest pattern of a table entry: a bare suite name means all its tests.
function(_pcbn_mode_patterns out)
  set(result)
  foreach(p ${ARGN})
    if(p MATCHES "\\.")
      list(APPEND result "${p}")
    else()
      list(APPEND result "${p}.*")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(pcbn_test_mode target name)
  cmake_parse_arguments(T "" "" "ENV;ONLY;ALSO;EXCEPT" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pcbn_test_mode ${name}: unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "pcbn_test_mode ${name}: no test executable ${target}")
  endif()
  if(NOT T_ONLY AND NOT T_ALSO)
    message(FATAL_ERROR "pcbn_test_mode ${name}: no tests (ONLY or ALSO)")
  endif()
  _pcbn_mode_patterns(only ${T_ONLY})
  _pcbn_mode_patterns(also ${T_ALSO})
  _pcbn_mode_patterns(except ${T_EXCEPT})
  set_property(TARGET ${target} APPEND PROPERTY PCBN_MODE_ONLY ${only})
  set(selected ${only} ${also})
  list(JOIN selected ":" filter)
  if(except)
    list(JOIN except ":" left_out)
    string(APPEND filter "-${left_out}")
  endif()
  add_test(NAME ${name} COMMAND ${target} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "WDIR=${PCBN_DATA_DIR};${T_ENV}")
endfunction()

function(pcbn_add_env_test name)
  cmake_parse_arguments(T "" "TARGET;FILTER" "ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_TARGET} --gtest_filter=${T_FILTER})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "WDIR=${PCBN_DATA_DIR};${T_ENV}")
endfunction()
