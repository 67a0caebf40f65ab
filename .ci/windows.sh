#!/usr/bin/env bash
# CI for the 32-bit Windows build: cross-compiled with MinGW-w64 (i686, the
# -posix compilers) and run under Wine.
#   1. installs what is missing: the cross compiler, Wine with its 32-bit
#      part, GoogleTest's source;
#   2. GoogleTest for the target, from /usr/src/googletest;
#   3. the windows preset: pcbnetlister.dll, the stand-in DLLs,
#      pcbnetlist.exe, kmbc.exe, the message files and the test programs
#      (those of .ci/windows-excluded.txt's "unbuilt" lines left out);
#   4. the example design under Wine, its outputs byte for byte the expected
#      netlist of the native build;
#   5. the .zip package (CPack): what it holds, and its pcbnetlist.exe run on
#      the example with no variable set;
#   6. the suite under Wine with a fresh WINEPREFIX, headless
#      (WINEDEBUG=-all), less the tests .ci/windows-excluded.txt names.
# The suite runs on a pseudo-terminal: a Windows console program always has
# a console, and Wine gives one only to a process started from a terminal.
#
# PCBN_WIN_BUILD names the build directory (default build-win; GoogleTest
# goes to $PCBN_WIN_BUILD-gtest).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${PCBN_WIN_BUILD:-build-win}
gtest=$root/$build-gtest
jobs=$(nproc)

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v script >/dev/null || need+=(bsdutils)
wine_ok=1
command -v wine >/dev/null || wine_ok=0
dpkg -s wine32:i386 >/dev/null 2>&1 || wine_ok=0
export DEBIAN_FRONTEND=noninteractive
if [ $wine_ok = 0 ]; then
  echo "installing: wine wine32:i386"
  dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q wine wine32:i386 "${need[@]}"
elif [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  apt-get update -q
  apt-get install -y -q "${need[@]}"
fi

toolchain=$root/cmake/toolchains/mingw-w64-i686.cmake
export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
echo "== Wine prefix"
wineboot --init >/dev/null 2>&1
wineserver -w

echo "== GoogleTest for the target"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$gtest/build" -j "$jobs" >/dev/null
  cmake --install "$gtest/build" >/dev/null
fi

# The exclusion list: "unbuilt TARGET" lines and test-name patterns.
list=.ci/windows-excluded.txt
unbuilt=$(sed -n 's/^unbuilt[[:space:]]\+\([^[:space:]#]*\).*/\1/p' "$list")
excluded=$(sed -e 's/#.*//' -e '/^unbuilt/d' -e 's/[[:space:]]*$//' -e '/^$/d' "$list" | paste -sd'|')

echo "== configure and build"
cmake --preset windows -B "$build" -DGTest_DIR="$gtest/lib/cmake/GTest" -DPCBN_WERROR=ON \
  -DPCBN_TESTS_LEFT_OUT="$(echo $unbuilt | tr ' ' ';')"
cmake --build "$build" -j "$jobs"

echo "== the example design under Wine"
out=$(mktemp -d)
wine "$build/bin/pcbnetlist.exe" -c examples/demo.cfg -n examples/demo.cns -o "$out" examples/DEMO.design
for f in tests/tools/data/demo/*.lst; do cmp "$f" "$out/${f##*/}"; done
rm -rf "$out"

echo "== the .zip package, and its pcbnetlist.exe with no variable set"
rm -rf "$build/packages"
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$root/$build"/packages/pcbnetlister-*-win32.zip)
unpacked=$(mktemp -d)
(cd "$unpacked" && cmake -E tar xf "$zip")
top=$(ls -d "$unpacked"/pcbnetlister-*)
for want in bin/pcbnetlister.dll lib/pcbnetlister.dll.a include/pcbnetlister/PCBNetlister.h \
  include/kolib/error.h bin/pcbnetlist.exe bin/kmbc.exe bin/libstdc++-6.dll \
  share/pcbnetlister/kolib.kmb share/pcbnetlister/kzlib.kmb; do
  [ -f "$top/$want" ] || { echo "the .zip lacks $want"; exit 1; }
done
out=$(mktemp -d)
env -u WDIR wine "$top/bin/pcbnetlist.exe" -q -c examples/demo.cfg -n examples/demo.cns -o "$out" examples/DEMO.design
for f in tests/tools/data/demo/*.lst; do cmp "$f" "$out/${f##*/}"; done
rm -rf "$out" "$unpacked"

echo "== the suite under Wine"
status=0
pattern='_NOT_BUILT$'
[ -z "$excluded" ] || pattern="$pattern|$excluded"
script -qec "ctest --test-dir '$build' -j '$jobs' --timeout 300 --output-on-failure -E '$pattern'" /dev/null \
  >"$build/ctest-wine.log" 2>&1 || status=$?
sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$build/ctest-wine.log" | grep -E 'tests passed|\*\*\*|Failed|Timeout' || true
exit $status
