#!/usr/bin/env bash
# Checks an installed pcbnetlister as its users meet it:
#   tests/consumer/check.sh PREFIX WORKDIR
# - the consumer project builds through find_package, and a C program of kolib
#   and a C++ host of the netlister build through pkg-config; each runs and
#   prints what it must;
# - the installed package files name no directory of the source or build tree;
# - the installed pcbnetlist, run with no environment variable but PATH, writes
#   the example's netlist byte for byte as tests/tools/data/demo/ has it;
# - the installed kmbc, likewise, remakes the installed message files from the
#   installed definition headers byte for byte.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PREFIX WORKDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
prefix=$(cd "$1" && pwd)
work=$2
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() { echo "consumer check failed: $*" >&2; exit 1; }

expect_kolib=$'R = 4700, RC = 470u\ncaught\ndone'
expect_host='CPCBNetlister'

echo "-- package files name only the prefix"
pkgfiles=$(find "$prefix" -path '*/cmake/pcbnetlister/*.cmake' -o -name '*.pc' | sort)
[ -n "$pkgfiles" ] || fail "no package files under $prefix"
if grep -l -e "$root" $pkgfiles; then fail "package files name the source or build tree"; fi

echo "-- find_package"
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; fail "configuring the consumer project"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "building the consumer project"; }
[ "$("$work/cmake/kolib_consumer")" = "$expect_kolib" ] || fail "kolib_consumer (find_package) printed something else"
[ "$("$work/cmake/netlister_host")" = "$expect_host" ] || fail "netlister_host (find_package) printed something else"

echo "-- pkg-config"
pcdir=$(dirname "$(find "$prefix" -name kolib.pc | head -n 1)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir kolib)
cc -std=c99 -Wall -Wextra -Werror -o "$work/kolib_consumer_pc" "$here/kolib_consumer.c" \
  $(pkg-config --cflags --libs kolib) -Wl,-rpath,"$libdir" || fail "building kolib_consumer through pkg-config"
c++ -std=c++17 -Wall -Wextra -Werror -o "$work/netlister_host_pc" "$here/netlister_host.cpp" \
  $(pkg-config --cflags --libs pcbnetlister) -Wl,-rpath,"$libdir" || fail "building netlister_host through pkg-config"
[ "$("$work/kolib_consumer_pc")" = "$expect_kolib" ] || fail "kolib_consumer (pkg-config) printed something else"
[ "$("$work/netlister_host_pc")" = "$expect_host" ] || fail "netlister_host (pkg-config) printed something else"
unset PKG_CONFIG_PATH

echo "-- installed pcbnetlist on the example"
examples=$prefix/share/doc/pcbnetlister/examples
mkdir -p "$work/run"
(cd "$work/run" && env -i PATH=/usr/bin:/bin "$prefix/bin/pcbnetlist" -c "$examples/demo.cfg" \
   -n "$examples/demo.cns" -o out "$examples/DEMO.design") || fail "the installed pcbnetlist failed"
for f in "$root"/tests/tools/data/demo/*.lst; do
  cmp "$f" "$work/run/out/${f##*/}" || fail "out/${f##*/} differs from tests/tools/data/demo/${f##*/}"
done
echo "-- installed kmbc remakes the installed message files"
for catalogue in kolib kzlib; do
  env -i PATH=/usr/bin:/bin "$prefix/bin/kmbc" "$prefix/include/kolib/$catalogue.msg.h" \
    "$work/$catalogue.kmb" || fail "the installed kmbc failed on $catalogue.msg.h"
  cmp "$prefix/share/pcbnetlister/$catalogue.kmb" "$work/$catalogue.kmb" ||
    fail "$catalogue.kmb made by the installed kmbc differs from the installed one"
done
echo "consumer check passed"
