#!/usr/bin/env bash
# Builds the fuzz targets with clang in a build directory of their own and
# runs each for a while on its seeds; fails when any target finds a crash,
# hang, leak or sanitizer report (or a kept reproducer still fails).
#
#   fuzz/run.sh [-t SECONDS] [-b BUILD_DIR] [TARGET...]
#
#   -t SECONDS   fuzzing time per target (default 20, or $FUZZ_SECONDS)
#   -b BUILD_DIR the build directory (default build-fuzz in the source tree)
#   TARGET       regexp number constraint format quote path design config msgfile vt
#                (default: all)
#
# Inputs the fuzzer finds worth keeping go to BUILD_DIR/fuzz-work/TARGET/corpus
# (kept between runs, so later runs start where earlier ones stopped); the
# seeds in fuzz/corpus/TARGET are only read. A failing input is written to
# BUILD_DIR/fuzz-work/TARGET/ as crash-*, leak-*, timeout-* or oom-*.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-20}
build=$root/build-fuzz
all_targets=(regexp number constraint format quote path design config msgfile vt)

usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while getopts "t:b:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    b) build=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "unknown target: $t" >&2; usage; }
done
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "bad time: $seconds" >&2; usage; }
command -v clang++ >/dev/null || { echo "clang++ not found: the fuzz targets need clang" >&2; exit 2; }

# The libraries get coverage and the sanitizers; only the targets get the
# fuzzer's main (fuzz/CMakeLists.txt adds -fsanitize=fuzzer to them).
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPCBN_BUILD_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in "${targets[@]}"; do
  exe=$build/fuzz/fuzz_$t
  work=$build/fuzz-work/$t
  mkdir -p "$work/corpus"
  log=$work/last.log

  # Reproducers of faults found earlier: each must now pass.
  repro=("$root/fuzz/crashes/$t"/*)
  if [ -e "${repro[0]}" ]; then
    echo "== $t: ${#repro[@]} kept reproducer(s)"
    for f in "${repro[@]}"; do
      rlog=$work/repro-${f##*/}.log
      if ! "$exe" -timeout=10 -rss_limit_mb=2048 "$f" >"$rlog" 2>&1; then
        echo "   still fails: ${f#$root/} (log: $rlog)"
        failed+=("$t:${f##*/}")
      fi
    done
  fi

  echo "== $t: fuzzing for $seconds s"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$work/" "$work/corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    { grep -a -E '^Done|number_of_executed_units|new_units_added' "$log" || true; } | sed 's/^/   /'
  else
    echo "   FAILED (log: $log)"
    { grep -a -E 'ERROR|SUMMARY|contract broken|Test unit written' "$log" || true; } | head -n 8 | sed 's/^/   /'
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
