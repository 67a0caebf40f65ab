# The netlister library loaded at run time, as a host application loads it.
pcbn_add_test(host_load_tests ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp LIBS mfc ${CMAKE_DL_LIBS})
# The library's headers (with those it hands on), without linking it: the
# test loads it itself.
target_include_directories(host_load_tests PRIVATE
  $<TARGET_PROPERTY:pcbnetlister,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(host_load_tests PRIVATE
  PCBN_LIBRARY_PATH="$<TARGET_FILE:pcbnetlister>")
add_dependencies(host_load_tests pcbnetlister)
