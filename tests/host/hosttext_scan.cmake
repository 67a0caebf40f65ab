# The search for the first byte of a set that the line splitter and the
# separator checks use, against a byte-by-byte search.
pcbn_add_test(host_text_scan_tests ${CMAKE_CURRENT_LIST_DIR}/hosttext_scan_test.cpp LIBS hosttext)
