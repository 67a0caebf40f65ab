# The formatter's direct path against the C library, and formats that leave it.
pcbn_add_test(kolib_format_direct_tests ${CMAKE_CURRENT_LIST_DIR}/format_direct_test.cpp
  LIBS kolib)
