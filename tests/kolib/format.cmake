# Formatter and directive scanner.
pcbn_add_test(kolib_format_tests
  ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_scan_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_memory_test.cpp
  LIBS kolib_internal)
# Memory checks that need the allocator's debug mode, one watched type each.
pcbn_test_mode(kolib_format_tests kolib_format_records ENV KO_MEMDBG=1 KO_MEMWATCH=koprint-64t
  ONLY FormatMemory.SixtyFourBitRecordsAreReleased)
pcbn_test_mode(kolib_format_tests kolib_format_buffers ENV KO_MEMDBG=1 KO_MEMWATCH=koStaticBuffer
  ONLY FormatMemory.BuffersAreReleasedAtExit)
