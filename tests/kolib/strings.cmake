# String utilities, string store, string buffers and hash tables.
pcbn_add_test(kolib_strings_tests
  ${CMAKE_CURRENT_LIST_DIR}/strings_util_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_strbuf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_hash_test.cpp
  LIBS kolib)

# Modes read once per process, each in a process of its own. The store's own
# tests skip or switch to their plain-mode checks; the whole suite runs again
# under the debug allocator, which refuses a release that does not match its
# allocation, and with the exit registry on.
pcbn_add_env_test(kolib_strings_strdisable TARGET kolib_strings_tests
  FILTER "StrStore*" ENV KO_STRDISABLE=1)
pcbn_add_env_test(kolib_strings_memdbg TARGET kolib_strings_tests
  FILTER "*" ENV KO_MEMDBG=1)
pcbn_add_env_test(kolib_strings_memdbg_strdisable TARGET kolib_strings_tests
  FILTER "*" ENV KO_MEMDBG=1 KO_STRDISABLE=1)
pcbn_add_env_test(kolib_strings_purify TARGET kolib_strings_tests
  FILTER "*" ENV KO_PURIFY=1)
