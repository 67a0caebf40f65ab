pcbn_add_test(kolib_regexp_tests ${CMAKE_CURRENT_LIST_DIR}/regexp_test.cpp LIBS kolib)
pcbn_add_test(kolib_number_tests ${CMAKE_CURRENT_LIST_DIR}/number_test.cpp LIBS kolib)
# The 64-bit text buffer's release at exit shows only with the debug
# allocator's statistics and the exit registry, which KO_MEMDBG turns on.
pcbn_add_env_test(kolib_number_memdbg TARGET kolib_number_tests
  FILTER "NumberInt64Format.*" ENV KO_MEMDBG=1)
