pcbn_add_test(kolib_platform_tests ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp LIBS kolib_internal)
