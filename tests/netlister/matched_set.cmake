# CMatchedSet, built straight from its source against the MFC and constraint
# library stand-ins.
pcbn_add_test(netlister_matched_set_tests ${CMAKE_CURRENT_LIST_DIR}/matched_set_test.cpp
  ${PROJECT_SOURCE_DIR}/netlister/src/MatchedSet.cpp LIBS cms mfc)
target_include_directories(netlister_matched_set_tests PRIVATE
  $<TARGET_PROPERTY:netlister_direct,INTERFACE_INCLUDE_DIRECTORIES>)
# On Windows the class compiled into the test is its own, not imported.
if(WIN32)
  target_compile_definitions(netlister_matched_set_tests PRIVATE PCBN_STATIC)
endif()
