# Memory allocator, free lists and exit handlers.
pcbn_add_test(kolib_memory_tests
  ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_fl_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_exit_test.cpp
  LIBS kolib_internal)

# The modes are read once per process from the environment, so each mode is
# one more run of the same executable on the tests of that mode.
set(_mem kolib_memory_tests)
pcbn_test_mode(${_mem} kolib_memory_debug ENV KO_MEMDBG=1
  ONLY MemoryDebug Guards/MemoryDebugViolation MemFlMode.DebugStatisticsShowTheCallersType
  ALSO MemoryMode MemoryTyped MemFlMode.FollowsEnvironment)
pcbn_test_mode(${_mem} kolib_memory_debug_watch ENV KO_MEMDBG=1 KO_MEMWATCH=MemTestWatched
  ONLY MemoryWatch)
pcbn_test_mode(${_mem} kolib_memory_debug_watch_hash ENV KO_MEMDBG=1 "KO_MEMWATCH=Hash Slots"
  ONLY MemoryWatchHashSlots)
# A process whose statistics have seen nothing before the test.
pcbn_test_mode(${_mem} kolib_memory_debug_stats ENV KO_MEMDBG=1
  ONLY MemoryStatsFresh)
pcbn_test_mode(${_mem} kolib_memory_purify ENV KO_MEMDBG=1 KO_PURIFY=1
  ONLY MemoryPurify ExitRegistryOn
  ALSO MemoryMode MemFlMode.FollowsEnvironment
  EXCEPT ExitRegistryOn.ReplacedOrderFreesTheOlderKey)
pcbn_test_mode(${_mem} kolib_memory_debug_empty ENV KO_MEMDBG=
  ALSO MemoryMode MemoryNormal MemFlMode.FollowsEnvironment MemFlPool ExitRegistry)
pcbn_test_mode(${_mem} kolib_memory_fl_disabled ENV KO_MEMFLDISABLE=1
  ALSO MemFlMode.FollowsEnvironment)
pcbn_test_mode(${_mem} kolib_memory_exit_on ENV KO_MEMDBG=1
  ONLY ExitRegistryOn)

# Chunk sizes: KO_BLOCKSIZE value -> the chunk size it must give.
foreach(_case "default|32000" "1000|1000" "1003|1000" "160|160" " 2000x|2000"
              "159|32000" "-5|32000" "abc|32000")
  string(REPLACE "|" ";" _pair "${_case}")
  list(GET _pair 0 _value)
  list(GET _pair 1 _chunk)
  string(MAKE_C_IDENTIFIER "${_value}" _id)
  if(_value STREQUAL "default")
    set(_env MEMFL_TEST_CHUNK=${_chunk})
  else()
    set(_env "KO_BLOCKSIZE=${_value}" MEMFL_TEST_CHUNK=${_chunk})
  endif()
  pcbn_test_mode(${_mem} kolib_memory_fl_chunk_${_id} ENV ${_env} ONLY MemFlChunk)
endforeach()
