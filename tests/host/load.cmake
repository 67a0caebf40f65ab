# The netlister library loaded at run time, as a host application loads it.
if(TARGET pcbnetlister AND TARGET mfc)
  pcbn_add_test(host_load_tests ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp LIBS mfc ${CMAKE_DL_LIBS})
  target_include_directories(host_load_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/netlister/include ${PROJECT_SOURCE_DIR}/host/toolkit/include)
  target_compile_definitions(host_load_tests PRIVATE
    PCBN_LIBRARY_PATH="$<TARGET_FILE:pcbnetlister>")
  add_dependencies(host_load_tests pcbnetlister)
endif()
