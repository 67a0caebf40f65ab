# Regular expressions.
pcbn_add_test(kolib_regexp_tests ${CMAKE_CURRENT_LIST_DIR}/regexp_test.cpp LIBS kolib)
