pcbn_add_test(kolib_regexp_tests ${CMAKE_CURRENT_LIST_DIR}/regexp_test.cpp LIBS kolib)
pcbn_add_test(kolib_number_tests ${CMAKE_CURRENT_LIST_DIR}/number_test.cpp LIBS kolib)
