# Value types, and the file and directory value types on a temporary tree.
pcbn_add_test(kolib_vt_tests
  ${CMAKE_CURRENT_LIST_DIR}/vt_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vtfile_test.cpp
  LIBS kolib_internal)
# The shared-object type holds a record of a test library.
target_compile_definitions(kolib_vt_tests PRIVATE KOLIB_TEST_LIBDIR="${KOLIB_TEST_LIBDIR}")
add_dependencies(kolib_vt_tests kolib_test_dlc_plain)
# Plain allocation, so that a sanitizer sees every block: a copy that shares
# storage with its original, a free too many or a value never released.
pcbn_test_mode(kolib_vt_tests kolib_vt_purify ENV KO_PURIFY=1
  ALSO VTInteger VTInt64 VTFloat VTString VTEnum VTFlags VTFlagsLimits VTStrArray
  VTByteBlock VTObject VTRunTime VTFile)
# The example of value types prints back the settings it was given, and names
# the value it refuses.
add_test(NAME Examples.VtDemo COMMAND vt_demo
  resistance=4.7kohms verb=Y checks=pins+names "design=${PROJECT_SOURCE_DIR}/examples/DEMO.design")
set_tests_properties(Examples.VtDemo PROPERTIES ENVIRONMENT "WDIR=${PCBN_DATA_DIR}"
  PASS_REGULAR_EXPRESSION "^resistance = 4700\nverbose = Yes\nchecks = pins \\+ names\ndesign = [^\n]*examples.DEMO.design\n$")
add_test(NAME Examples.VtDemoRefuses COMMAND vt_demo verbose=maybe checks=pins+8)
set_tests_properties(Examples.VtDemoRefuses PROPERTIES ENVIRONMENT "WDIR=${PCBN_DATA_DIR}"
  PASS_REGULAR_EXPRESSION "verbose: [^\n]*maybe[^\n]*No, Yes[^\n]*\nchecks: [^\n]*pins\\+8")
