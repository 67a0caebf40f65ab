# Memory allocator, free lists and exit handlers. The modes are read once per
# process from the environment, so each mode is one more run of the same
# executable, filtered to the tests of that mode.
pcbn_add_test(kolib_memory_tests
  ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_fl_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_exit_test.cpp
  LIBS kolib)

set(_mem kolib_memory_tests)
pcbn_add_env_test(kolib_memory_debug TARGET ${_mem}
  FILTER "MemoryMode.*:MemoryTyped.*:MemoryDebug*:Guards/*:MemFlMode.*"
  ENV KO_MEMDBG=1)
pcbn_add_env_test(kolib_memory_debug_watch TARGET ${_mem}
  FILTER "MemoryWatch.*"
  ENV KO_MEMDBG=1 KO_MEMWATCH=MemTestWatched)
pcbn_add_env_test(kolib_memory_debug_watch_hash TARGET ${_mem}
  FILTER "MemoryWatchHashSlots.*"
  ENV KO_MEMDBG=1 "KO_MEMWATCH=Hash Slots")
pcbn_add_env_test(kolib_memory_debug_stats TARGET ${_mem}
  FILTER "MemoryStatsFresh.*"
  ENV KO_MEMDBG=1 MEMORY_TEST_FRESH=1)
pcbn_add_env_test(kolib_memory_purify TARGET ${_mem}
  FILTER "MemoryMode.*:MemoryPurify.*:MemFlMode.*:ExitRegistry*"
  ENV KO_MEMDBG=1 KO_PURIFY=1)
pcbn_add_env_test(kolib_memory_debug_empty TARGET ${_mem}
  FILTER "MemoryMode.*:MemoryNormal.*:MemFlMode.*:MemFlPool.*:ExitRegistry*"
  ENV KO_MEMDBG=)
pcbn_add_env_test(kolib_memory_fl_disabled TARGET ${_mem}
  FILTER "MemFlMode.*"
  ENV KO_MEMFLDISABLE=1)
pcbn_add_env_test(kolib_memory_exit_on TARGET ${_mem}
  FILTER "ExitRegistry*"
  ENV KO_MEMDBG=1)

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
  pcbn_add_env_test(kolib_memory_fl_chunk_${_id} TARGET ${_mem}
    FILTER "MemFlChunk.*" ENV ${_env})
endforeach()
