# The Windows build: every program and DLL of the build in one directory
# (bin/), as Windows finds a program's DLLs beside it, with the C++ runtime
# DLLs of the MinGW-w64 compiler copied there and installed beside the
# programs. Included by the top CMakeLists.txt when the target is Windows.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(PCBN_WINDOWS_RUNTIME_DLLS)
if(MINGW)
  foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      list(APPEND PCBN_WINDOWS_RUNTIME_DLLS ${path})
    else()
      # Not beside the compiler's libraries: the target's library directory.
      foreach(root ${CMAKE_FIND_ROOT_PATH})
        if(EXISTS ${root}/lib/${dll})
          list(APPEND PCBN_WINDOWS_RUNTIME_DLLS ${root}/lib/${dll})
          break()
        endif()
      endforeach()
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  file(COPY ${PCBN_WINDOWS_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  install(FILES ${PCBN_WINDOWS_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
