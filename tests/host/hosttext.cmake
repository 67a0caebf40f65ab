# The text layer of the host's readers, and its promises through the design,
# configuration and constraint readers.
pcbn_add_test(host_text_tests ${CMAKE_CURRENT_LIST_DIR}/hosttext_test.cpp LIBS hosttext toolkit cms)
# The peak working set of a process on Windows.
if(WIN32)
  target_link_libraries(host_text_tests PRIVATE psapi)
endif()
