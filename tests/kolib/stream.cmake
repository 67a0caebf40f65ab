pcbn_add_test(kolib_stream_tests ${CMAKE_CURRENT_LIST_DIR}/stream_test.cpp LIBS kolib)
# The same binary in a process whose handler table was never filled.
pcbn_add_env_test(kolib_stream_fresh TARGET kolib_stream_tests
  FILTER "StreamTableFresh.*" ENV KO_STREAM_TEST_FRESH=1)
