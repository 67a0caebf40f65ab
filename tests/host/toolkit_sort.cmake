# The toolkit's sorts on several threads and its text order against plain
# ones, and netlists written on each thread setting.
if(TARGET netlister_internal)
  pcbn_add_test(toolkit_sort_tests ${CMAKE_CURRENT_LIST_DIR}/toolkit_sort_test.cpp LIBS netlister_internal)
endif()
