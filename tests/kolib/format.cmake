# Formatter and directive scanner.
pcbn_add_test(kolib_format_tests
  ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_scan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_memory_test.cpp
  LIBS kolib)
# Memory checks that need the allocator's debug mode, one watched type each.
pcbn_add_env_test(kolib_format_records TARGET kolib_format_tests
  FILTER FormatMemory.SixtyFourBitRecordsAreReleased
  ENV KO_MEMDBG=1 KO_MEMWATCH=koprint-64t)
pcbn_add_env_test(kolib_format_buffers TARGET kolib_format_tests
  FILTER FormatMemory.BuffersAreReleasedAtExit
  ENV KO_MEMDBG=1 KO_MEMWATCH=koStaticBuffer)
