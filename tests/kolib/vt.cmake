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
