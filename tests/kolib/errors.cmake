# Error objects, try frames, error output and the error log.
pcbn_add_test(kolib_errors_tests
  ${CMAKE_CURRENT_LIST_DIR}/errors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors_out_test.cpp
  LIBS kolib)
# Settings read from the environment once per process, each in its own run.
pcbn_add_env_test(kolib_errors_logdir TARGET kolib_errors_tests
  FILTER "ErrLogDeath.DirectoryFromKoLogdir" ENV KO_LOGDIR=${CMAKE_CURRENT_BINARY_DIR}/errlog)
pcbn_add_env_test(kolib_errors_console TARGET kolib_errors_tests
  FILTER "ErrPrint.*" ENV KO_ERROR_CONSOLE=1)
pcbn_add_env_test(kolib_errors_viewer TARGET kolib_errors_tests
  FILTER "ErrPrint.*" ENV KO_ERROR_IO=1)
pcbn_add_env_test(kolib_errors_console_and_viewer TARGET kolib_errors_tests
  FILTER "ErrPrint.*" ENV KO_ERROR_CONSOLE=1 KO_ERROR_IO=1)
target_compile_definitions(kolib_errors_tests PRIVATE
  KOLIB_MSG_HEADER="${PROJECT_SOURCE_DIR}/kolib/messages/kolib.msg.h")
