# Number conversion and the 64-bit integer formatter.
pcbn_add_test(kolib_number_tests ${CMAKE_CURRENT_LIST_DIR}/number_test.cpp LIBS kolib)
# The 64-bit text buffer's release at exit shows only with the debug
# allocator's statistics and the exit registry, which KO_MEMDBG turns on.
pcbn_test_mode(kolib_number_tests kolib_number_memdbg ENV KO_MEMDBG=1
  ONLY NumberInt64Format.BufferReleaseIsRegisteredAfterEveryGrowth
  ALSO NumberInt64Format)
