# Binary data files, message definition lines, message catalogues and the
# message compiler.
pcbn_add_test(kolib_messages_tests
  ${CMAKE_CURRENT_LIST_DIR}/dufsb_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msgdef_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msgcat_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kmbc_test.cpp
  LIBS kolib_internal testsupport)
target_compile_definitions(kolib_messages_tests PRIVATE KMBC_PATH="$<TARGET_FILE:kmbc>")
add_dependencies(kolib_messages_tests kmbc)
# Settings read from the environment once per process, each in its own run.
set(_msg kolib_messages_tests)
pcbn_test_mode(${_msg} kolib_messages_noversion ENV KO_MSGNOVERSION=1
  ONLY MsgTest.NoVersionCheckMode_WrongVersionOpensAfterAWarning)
pcbn_test_mode(${_msg} kolib_messages_filedbg ENV KO_MSGFILEDBG=1
  ONLY MsgTest.FileDebugMode_MissingMessageGivesADiagnosticText)
pcbn_test_mode(${_msg} kolib_messages_nolibrary
  ENV WDIR=${CMAKE_CURRENT_BINARY_DIR}/no-message-files-here
  ONLY MsgTest.LibraryMissingMode_UseThrowsTheBuiltInFatalText
       MsgTest.LibraryMissingMode_UncaughtUseEndsTheProgram)
pcbn_test_mode(${_msg} kolib_messages_memdbg ENV KO_MEMDBG=1
  ONLY MsgTest.MemDbgMode_EverythingIsReleasedAtExit)
# The debug allocator refuses to free what it never handed out, null included.
pcbn_test_mode(${_msg} kolib_messages_memdbg_all ENV KO_MEMDBG=1
  ALSO DufsB MsgTest MsgDefineText MsgParseVersion EXCEPT MsgTest.*Mode_*)
# With the string store off every string is a block of its own, which a leak
# checker (the sanitizer build) sees when it is left behind.
pcbn_test_mode(${_msg} kolib_messages_strdisable ENV KO_STRDISABLE=1 ALSO DufsB)
