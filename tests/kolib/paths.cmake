# Platform table, path names, file status, directory scans and operations.
pcbn_add_test(kolib_platform_table_tests ${CMAKE_CURRENT_LIST_DIR}/platform_table_test.cpp
  LIBS kolib_internal)
pcbn_add_test(kolib_path_tests
  ${CMAKE_CURRENT_LIST_DIR}/path_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_status_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dir_scan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dir_ops_test.cpp
  LIBS kolib_internal)
# With the string store off every string is a block of its own, which a leak
# checker (the sanitizer build) sees when it is left behind.
pcbn_test_mode(kolib_path_tests kolib_path_strdisable ENV KO_STRDISABLE=1 ALSO DirOps)
