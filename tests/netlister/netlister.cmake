# Unit tests of the netlister, linked with its objects directly, over the
# toolkit stand-in (boards built in memory or read from small design files).
pcbn_add_test(netlister_tests
  ${CMAKE_CURRENT_LIST_DIR}/netlister_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netlister_entry_test.cpp
  LIBS netlister_internal)
target_include_directories(netlister_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# What the tests do one way a platform: watching the outputs closed, a file
# that takes no byte.
if(WIN32)
  target_sources(netlister_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/netlister_test_win32.cpp)
else()
  target_sources(netlister_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/netlister_test_linux.cpp)
endif()
# Replaces the program's operator new: an executable of its own.
pcbn_add_test(netlister_alloc_tests ${CMAKE_CURRENT_LIST_DIR}/netlister_alloc_test.cpp
  LIBS netlister_direct testsupport_new)
