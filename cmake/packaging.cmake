# What an installed tree offers its consumers (a CMake package and pkg-config
# files), the documentation, and the packages CPack builds from the install
# rules. Included after every target is defined; cmake/install.cmake fixes the
# layout.
include(CMakePackageConfigHelpers)

# ---- the CMake package: find_package(pcbnetlister CONFIG) ----
# pcbnetlister::netlister is the netlister library; pcbnetlister::kolib is
# kolib's C API, which the same library carries (one kolib per process).
install(EXPORT pcbnetlisterTargets NAMESPACE pcbnetlister::
  DESTINATION ${PCBN_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(cmake/pcbnetlisterConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/pcbnetlisterConfig.cmake
  INSTALL_DESTINATION ${PCBN_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pcbnetlisterConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pcbnetlisterConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/pcbnetlisterConfigVersion.cmake
  DESTINATION ${PCBN_INSTALL_CMAKEDIR} COMPONENT development)

# ---- pkg-config ----
# Paths relative to the prefix, so that a tree moved elsewhere stays usable
# with PKG_CONFIG_SYSROOT_DIR or a new prefix.
file(RELATIVE_PATH PCBN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PCBN_PC_TO_PREFIX "${PCBN_PC_TO_PREFIX}")
set(PCBN_PC_SYSTEM_LIBS)
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND PCBN_PC_SYSTEM_LIBS " -l${lib}")
endforeach()
if(NOT WIN32)
  string(APPEND PCBN_PC_SYSTEM_LIBS " -lm")
endif()
string(STRIP "${PCBN_PC_SYSTEM_LIBS}" PCBN_PC_SYSTEM_LIBS)
foreach(pc pcbnetlister kolib)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# ---- documentation, examples, manual pages ----
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools
  FILES_MATCHING PATTERN "*.md"
  PATTERN "architecture.md" EXCLUDE PATTERN "fuzzing.md" EXCLUDE PATTERN "man" EXCLUDE)
install(FILES examples/DEMO.design examples/demo.cfg examples/demo.cns examples/kolib_demo.c
  examples/vt_demo.c
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT tools)
# Manual pages are installed compressed where gzip is at hand, as Debian's
# policy has them (-n: no name or time stamp, so the bytes are reproducible).
find_program(PCBN_GZIP gzip)
set(PCBN_MAN_PAGES)
foreach(page pcbnetlist.1 kmbc.1)
  if(PCBN_GZIP)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${PCBN_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${out}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
    list(APPEND PCBN_MAN_PAGES ${out})
  else()
    list(APPEND PCBN_MAN_PAGES ${PROJECT_SOURCE_DIR}/docs/man/${page})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${PCBN_MAN_PAGES})
install(FILES ${PCBN_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# ---- packages: a .deb for each component, and one .tar.gz of the whole ----
set(CPACK_PACKAGE_NAME pcbnetlister)
set(CPACK_PACKAGE_VENDOR "pcbnetlister developers")
set(CPACK_PACKAGE_CONTACT "pcbnetlister developers <maintainers@users.noreply.c-seed-cdf1d0bf.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PCB netlister library with kolib, and its tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY pcbnetlister)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES OFF)

set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL runtime development tools)

# Debian: libpcbnetlister0 (the libraries and message files),
# libpcbnetlister-dev (headers, link names, package files) and pcbnetlister
# (the tools, manual pages, documentation and examples).
set(PCBN_DEB_RUNTIME libpcbnetlister${PROJECT_VERSION_MAJOR})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${PCBN_DEB_RUNTIME})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpcbnetlister-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME pcbnetlister)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${PCBN_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${PCBN_DEB_RUNTIME} (= ${PROJECT_VERSION})")
# The system libraries the runtime package needs come from dpkg-shlibdeps;
# the libraries of the package itself (which need one another) are found in
# its own tree. The other packages need exactly this version of it, and
# through it the same system libraries.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/_CPack_Packages/Linux/DEB/pcbnetlister-${PROJECT_VERSION}-Linux/runtime/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "the netlister library with kolib, the stand-in host libraries, the message files")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "headers, CMake package and pkg-config files")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "pcbnetlist and kmbc, with their manual pages and examples")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
include(CPack)
