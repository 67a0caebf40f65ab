# String utilities, string store, string buffers and hash tables.
pcbn_add_test(kolib_strings_tests
  ${CMAKE_CURRENT_LIST_DIR}/strings_util_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_strbuf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_hash_test.cpp
  LIBS kolib_internal)

# Modes read once per process, each in a process of its own. The store's slot
# tests need the slots (no KO_STRDISABLE, no KO_PURIFY); the debug allocator
# refuses a release that does not match its allocation, so the whole suite
# runs again under it, and with the exit registry on.
set(_str kolib_strings_tests)
pcbn_test_mode(${_str} kolib_strings_strdisable ENV KO_STRDISABLE=1
  ONLY StrStoreDisabled)
pcbn_test_mode(${_str} kolib_strings_memdbg ENV KO_MEMDBG=1
  ONLY StrStoreTypes StrStoreExitOrder
  ALSO *
  EXCEPT StrStoreDisabled)
pcbn_test_mode(${_str} kolib_strings_memdbg_strdisable ENV KO_MEMDBG=1 KO_STRDISABLE=1
  ONLY StrStoreDisabled StrStoreTypes StrStoreExitOrder
  ALSO *
  EXCEPT StrStore)
pcbn_test_mode(${_str} kolib_strings_purify ENV KO_PURIFY=1
  ONLY StrStoreDisabled
  ALSO *
  EXCEPT StrStore StrStoreTypes StrStoreExitOrder)
