pcbn_add_test(kolib_stream_tests ${CMAKE_CURRENT_LIST_DIR}/stream_test.cpp LIBS kolib)
# The same binary in a process whose handler table was never filled.
pcbn_test_mode(kolib_stream_tests kolib_stream_fresh ONLY StreamTableFresh)
