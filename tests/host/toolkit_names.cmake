# The ranks of a board's names against their texts, and netlists written with
# ranks and threads against the plain path.
if(TARGET netlister_internal)
  pcbn_add_test(toolkit_names_tests ${CMAKE_CURRENT_LIST_DIR}/toolkit_names_test.cpp LIBS netlister_internal)
endif()
