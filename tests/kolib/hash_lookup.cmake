# Hash lookup: the string table's direct search against the generic one.
pcbn_add_test(kolib_hash_lookup_tests ${CMAKE_CURRENT_LIST_DIR}/hash_lookup_test.cpp LIBS kolib)
