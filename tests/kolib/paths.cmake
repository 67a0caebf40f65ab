# Platform table, path names, file status, directory scans and operations.
pcbn_add_test(kolib_platform_table_tests ${CMAKE_CURRENT_LIST_DIR}/platform_table_test.cpp
  LIBS kolib_internal)
pcbn_add_test(kolib_path_tests
  ${CMAKE_CURRENT_LIST_DIR}/path_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_status_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dir_scan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dir_ops_test.cpp
  LIBS kolib_internal)
