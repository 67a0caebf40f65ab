# The installed layout and the helpers that give each library and tool its
# install rules. Included before the subdirectories; cmake/packaging.cmake
# (after them) writes the CMake package, the pkg-config files and CPack's
# settings.
#
#   bin/                          pcbnetlist, kmbc
#   lib/                          libpcbnetlister.so.V (kolib inside), the
#                                 stand-ins libpcbn-{mfc,toolkit,cms,bnf}.so.V
#   lib/cmake/pcbnetlister/       the CMake package
#   lib/pkgconfig/                pcbnetlister.pc, kolib.pc
#   include/kolib/, include/pcbn/ kolib's C API and the visibility macros
#   include/pcbnetlister/         the netlister's headers and those of the
#                                 stand-ins that a host includes
#   share/pcbnetlister/           the message files
#   share/doc/pcbnetlister/       documentation and examples
#   share/man/man1/               pcbnetlist(1), kmbc(1)
#
# Install components: runtime (libraries, message files), development
# (headers, link names, package files), tools (programs, manual pages, docs).
include(GNUInstallDirs)

set(PCBN_INSTALL_PKGINCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pcbnetlister)
set(PCBN_INSTALL_PKGDATADIR ${CMAKE_INSTALL_DATADIR}/pcbnetlister)
set(PCBN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pcbnetlister)

# The data directory as seen from the programs' directory, and the library
# directory as seen from there: installed programs find both relative to
# themselves, wherever the tree is put.
file(RELATIVE_PATH PCBN_INSTALL_DATADIR ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/pcbnetlister)
file(RELATIVE_PATH PCBN_BIN_TO_LIBDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

if(APPLE)
  set(PCBN_ORIGIN @loader_path)
else()
  set(PCBN_ORIGIN $ORIGIN)
endif()

# pcbn_install_library(TARGET [OUTPUT_NAME name]): a shared library of the
# product or a stand-in, versioned from the project (SONAME lib<name>.so.MAJOR),
# installed under its name and part of the exported package. It finds the
# libraries beside it and exports only what its export macro marks.
function(pcbn_install_library target)
  cmake_parse_arguments(L "" "OUTPUT_NAME" "" ${ARGN})
  if(L_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
  endif()
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "${PCBN_ORIGIN}")
  # Only what the export macros mark leaves the library: the standard
  # library's template code it instantiates stays local (GNU-style linkers).
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
    set(map ${PROJECT_SOURCE_DIR}/cmake/hide-std.map)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
  install(TARGETS ${target} EXPORT pcbnetlisterTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
      NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endfunction()

# pcbn_install_tool(TARGET): a program of bin/. It knows the build tree's data
# directory (PCBN_DATA_DIR, absolute) and the installed one (PCBN_INSTALL_DATADIR,
# relative to the program's directory), and finds the installed libraries
# relative to itself.
function(pcbn_install_tool target)
  target_compile_definitions(${target} PRIVATE
    PCBN_VERSION="${PROJECT_VERSION}"
    PCBN_DATA_DIR="${PCBN_DATA_DIR}"
    PCBN_INSTALL_DATADIR="${PCBN_INSTALL_DATADIR}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${PCBN_ORIGIN}/${PCBN_BIN_TO_LIBDIR}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()
