# The parser-class members, built straight from their source against the
# parser library stand-in.
pcbn_add_test(netlister_bnf_tests ${CMAKE_CURRENT_LIST_DIR}/bnf_test.cpp
  ${PROJECT_SOURCE_DIR}/netlister/src/BnfMembers.cpp LIBS bnf mfc)

# The netlister library loaded with the dynamic loader: what it exports.
pcbn_add_test(netlister_bnf_exports_tests ${CMAKE_CURRENT_LIST_DIR}/bnf_exports_test.cpp
  LIBS ${CMAKE_DL_LIBS})
target_compile_definitions(netlister_bnf_exports_tests PRIVATE
  PCBN_NETLISTER_LIBRARY="$<TARGET_FILE:pcbnetlister>"
  PCBN_PARSER_LIBRARY="$<TARGET_FILE:bnf>")
add_dependencies(netlister_bnf_exports_tests pcbnetlister)
# On Windows the members compiled into the test are its own, not imported.
if(WIN32)
  target_compile_definitions(netlister_bnf_tests PRIVATE BNF_MEMBERS_STATIC)
endif()
