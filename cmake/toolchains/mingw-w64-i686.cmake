# Cross build for 32-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-i686).
# The -posix compilers use the POSIX thread model, whose std::thread and
# std::mutex GoogleTest and the toolkit's parallel sorts need.
#
#   cmake -S . -B build-win --toolchain cmake/toolchains/mingw-w64-i686.cmake
#
# Programs built here run on the build machine through Wine when it is
# installed (CMAKE_CROSSCOMPILING_EMULATOR), so that CTest runs the suite and
# the build runs its own tools (kmbc).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PCBN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PCBN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PCBN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PCBN_MINGW_TRIPLE}-windres)

# Doubles in SSE2 registers, as on 64-bit targets: the x87 unit would keep
# 80-bit intermediates, and one computation could give two answers. The C99
# printf family of MinGW-w64 (%zu, %lld, C99 rounding) for C as for C++,
# whose library asks for it already.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -D__USE_MINGW_ANSI_STDIO=1")

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PCBN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(PCBN_WINE wine)
if(PCBN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PCBN_WINE})
endif()
