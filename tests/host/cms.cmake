# The constraint library stand-in: rule sets, the walk, the file reader.
pcbn_add_test(host_cms_tests ${CMAKE_CURRENT_LIST_DIR}/cms_test.cpp LIBS cms testsupport_new)
