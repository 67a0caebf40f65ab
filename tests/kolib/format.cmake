# Formatter and directive scanner.
pcbn_add_test(kolib_format_tests
  ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_scan_test.cpp
  LIBS kolib)
