# Error objects, try frames, error output and the error log.
pcbn_add_test(kolib_errors_tests
  ${CMAKE_CURRENT_LIST_DIR}/errors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors_out_test.cpp
  LIBS kolib_internal)
target_compile_definitions(kolib_errors_tests PRIVATE
  KOLIB_MSG_HEADER="${PROJECT_SOURCE_DIR}/kolib/messages/kolib.msg.h")
# Settings read from the environment once per process, each in its own run.
set(_err kolib_errors_tests)
pcbn_test_mode(${_err} kolib_errors_logdir ENV KO_LOGDIR=${CMAKE_CURRENT_BINARY_DIR}/errlog
  ONLY ErrLogDeath.DirectoryFromKoLogdir)
pcbn_test_mode(${_err} kolib_errors_console ENV KO_ERROR_CONSOLE=1
  ONLY ErrPrint.NoConsoleDestinationFromTheEnvironment
  ALSO ErrPrint.ConsoleGoesToStandardErrorOrTheErrorStream)
pcbn_test_mode(${_err} kolib_errors_viewer ENV KO_ERROR_IO=1
  ONLY ErrPrint.NoConsoleDestinationFromTheEnvironment ErrPrint.MissingViewerDropsTheText
  ALSO ErrPrint.ConsoleGoesToStandardErrorOrTheErrorStream)
pcbn_test_mode(${_err} kolib_errors_console_and_viewer ENV KO_ERROR_CONSOLE=1 KO_ERROR_IO=1
  ONLY ErrPrint.NoConsoleDestinationFromTheEnvironment
  ALSO ErrPrint.ConsoleGoesToStandardErrorOrTheErrorStream)
