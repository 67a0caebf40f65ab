# Shared objects and URL handlers: the libraries the tests load at run time,
# all in one directory, and the two test programs.
set(KOLIB_TEST_LIBDIR ${CMAKE_CURRENT_BINARY_DIR}/kolib_libraries)

# A loadable library NAME.so (NAME.dll on Windows) built from SOURCE with
# DEFINES; it sees kolib's public headers for their types and links nothing of
# kolib.
function(kolib_test_library target name source)
  add_library(${target} MODULE ${source})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${KOLIB_TEST_LIBDIR}
    C_VISIBILITY_PRESET hidden)
  target_link_libraries(${target} PRIVATE kolib_headers)
  target_compile_definitions(${target} PRIVATE ${ARGN})
endfunction()

set(handler_source ${CMAKE_CURRENT_LIST_DIR}/handlers/url_handler.c)
kolib_test_library(kolib_test_krhttp krhttp ${handler_source} HANDLER_MAGIC=0xE4E41644u)
kolib_test_library(kolib_test_krftp krftp ${handler_source} HANDLER_MAGIC=0xE4E41645u)
kolib_test_library(kolib_test_krbroken krbroken ${handler_source}
  HANDLER_MAGIC=0xE4E41645u WITHOUT_INFOURL)
set(object_source ${CMAKE_CURRENT_LIST_DIR}/handlers/shared_object.c)
kolib_test_library(kolib_test_dlc_plain dlc_plain ${object_source})
kolib_test_library(kolib_test_dlc_fini dlc_fini ${object_source} WITH_FINI)
# A library without "fini" of its own that depends on one exporting "fini"
# (with its hook setter renamed, so the test can reach that one).
add_library(kolib_test_dlc_dependency SHARED ${object_source})
set_target_properties(kolib_test_dlc_dependency PROPERTIES
  PREFIX "" OUTPUT_NAME dlc_dependency
  LIBRARY_OUTPUT_DIRECTORY ${KOLIB_TEST_LIBDIR}
  RUNTIME_OUTPUT_DIRECTORY ${KOLIB_TEST_LIBDIR}
  C_VISIBILITY_PRESET hidden)
target_compile_definitions(kolib_test_dlc_dependency PRIVATE WITH_FINI
  sharedObjectAnswer=dependencyAnswer sharedObjectSetFiniHook=dependencySetFiniHook)
kolib_test_library(kolib_test_dlc_dependent dlc_dependent ${object_source} WITH_DEPENDENCY)
target_link_libraries(kolib_test_dlc_dependent PRIVATE kolib_test_dlc_dependency)

pcbn_add_test(kolib_dlc_tests ${CMAKE_CURRENT_LIST_DIR}/dlc_test.cpp
  LIBS kolib_internal)
pcbn_add_test(kolib_url_tests ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp
  LIBS kolib_internal)
# The exit registry is on with the debug allocator.
pcbn_test_mode(kolib_dlc_tests kolib_dlc_exit_handlers ENV KO_MEMDBG=1 ONLY DlcAfterExitHandlers)
foreach(t kolib_dlc_tests kolib_url_tests)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(${t} PRIVATE KOLIB_TEST_LIBDIR="${KOLIB_TEST_LIBDIR}")
  add_dependencies(${t} kolib_test_krhttp kolib_test_krftp kolib_test_krbroken
    kolib_test_dlc_plain kolib_test_dlc_fini kolib_test_dlc_dependent)
endforeach()
