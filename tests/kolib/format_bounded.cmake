# The formatter's memory per directive: texts of large precisions against
# the C library, and billion-digit precisions cut at a small buffer. These
# run apart with a timeout (a formatter that builds the digits takes
# gigabytes and minutes), and once more under the debug allocator, whose
# statistics show the most memory taken.
pcbn_add_test(kolib_format_bounded_tests ${CMAKE_CURRENT_LIST_DIR}/format_bounded_test.cpp
  LIBS kolib)
pcbn_test_mode(kolib_format_bounded_tests kolib_format_huge_precision
  ONLY FormatHugePrecision)
pcbn_test_mode(kolib_format_bounded_tests kolib_format_huge_precision_memory
  ENV KO_MEMDBG=1 ONLY FormatHugePrecisionMemory)
set_tests_properties(kolib_format_huge_precision kolib_format_huge_precision_memory
  PROPERTIES TIMEOUT 60)
