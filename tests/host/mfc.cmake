# The MFC-compatible layer, and a library registered as an extension module
# that the tests load with the dynamic loader.
add_library(mfc_test_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/mfc_plugin.cpp)
target_link_libraries(mfc_test_plugin PRIVATE mfc)
pcbn_add_test(host_mfc_tests ${CMAKE_CURRENT_LIST_DIR}/mfc_test.cpp LIBS mfc ${CMAKE_DL_LIBS})
target_compile_definitions(host_mfc_tests PRIVATE
  MFC_TEST_PLUGIN="$<TARGET_FILE:mfc_test_plugin>")
add_dependencies(host_mfc_tests mfc_test_plugin)
