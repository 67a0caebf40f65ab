#!/usr/bin/env bash
# Runs the test suite of a build under valgrind's memcheck, then the netlister
# end to end on the example design with KO_PURIFY=1 (every block a system
# allocation of its own, so that memcheck sees each one). Passes when every
# run passes with no memcheck error and no definitely lost block.
#
#   tests/valgrind.sh [BUILD_DIR [JOBS]]     (defaults: build, 2)
#
# The build is an ordinary one (no sanitizers) with the tests. The tests that
# CTest registers one by one are run as one process per executable and
# environment; the mode runs as registered. Left out, with the reason:
#   - the allocation failure sweeps: one child process per allocation, and
#     memcheck reports nothing of children (--child-silent-after-fork), so
#     they would only cost time here;
#   - tests registered to fail (WILL_FAIL): their failing status cannot be
#     told from memcheck's error status.
# The tests that replace the program's operator new keep it: valgrind is told
# to intercept only the system libraries' allocators
# (--soname-synonyms=somalloc=nouserintercepts).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
jobs=${2:-2}
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 2; }
[ -x "$build/tools/pcbnetlist/pcbnetlist" ] || { echo "valgrind.sh: no pcbnetlist in $build" >&2; exit 2; }

logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"
ctest --test-dir "$build" --show-only=json-v1 > "$logs/tests.json"

python3 - "$logs" "$jobs" "$PWD" "$build" <<'EOF'
import concurrent.futures, json, os, re, subprocess, sys

logs, jobs, source, build = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
valgrind = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
            "--soname-synonyms=somalloc=nouserintercepts", "--child-silent-after-fork=yes"]
left_out = re.compile(r"(^|/)(kolib_alloc_sweep_tests|netlister_alloc_sweep_tests)$")

def props(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}

runs, skipped, groups = [], [], {}
for t in json.load(open(os.path.join(logs, "tests.json")))["tests"]:
    cmd, p = t.get("command"), props(t)
    if not cmd:
        continue
    if left_out.search(cmd[0]):
        skipped.append((t["name"], "allocation failure sweep"))
        continue
    if p.get("WILL_FAIL"):
        skipped.append((t["name"], "registered to fail"))
        continue
    env = tuple(p.get("ENVIRONMENT", []))
    cwd = p.get("WORKING_DIRECTORY", build)
    one = len(cmd) == 3 and cmd[1].startswith("--gtest_filter=") and cmd[2] == "--gtest_also_run_disabled_tests"
    if one:   # a test registered by discovery: joined with its executable's others
        groups.setdefault((cmd[0], env, cwd), []).append(cmd[1][len("--gtest_filter="):])
    else:
        # A test that passes on its output (PASS_REGULAR_EXPRESSION) is judged
        # by that output, not by its exit status.
        runs.append((t["name"], cmd, env, cwd, p.get("PASS_REGULAR_EXPRESSION", [])))
for (exe, env, cwd), names in groups.items():
    runs.append((os.path.basename(exe) + " (%d tests)" % len(names), [exe, "--gtest_filter=" + ":".join(names)], env, cwd, []))

# The netlister end to end on the example design.
out = os.path.join(logs, "e2e-out")
runs.append(("pcbnetlist DEMO.design (KO_PURIFY=1)",
             [os.path.join(build, "tools/pcbnetlist/pcbnetlist"), "-c", "examples/demo.cfg", "-n", "examples/demo.cns",
              "-o", out, "examples/DEMO.design"], ("KO_PURIFY=1",), source, []))

def run(i, item):
    name, cmd, env, cwd, passing = item
    if isinstance(passing, str):
        passing = [passing]
    log = os.path.join(logs, "run%03d.log" % i)
    e = dict(os.environ)
    for kv in env:
        k, _, v = kv.partition("=")
        e[k] = v
    with open(log + ".out", "wb") as o:
        r = subprocess.run(valgrind + ["--log-file=" + log] + cmd, env=e, cwd=cwd, stdout=o, stderr=subprocess.STDOUT)
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    m = re.search(r"ERROR SUMMARY: ([\d,]+) errors", text)
    errors = int(m.group(1).replace(",", "")) if m else -1
    m = re.search(r"definitely lost: ([\d,]+) bytes", text)
    lost = int(m.group(1).replace(",", "")) if m else 0
    status = r.returncode
    if passing and status != 99:
        output = open(log + ".out", errors="replace").read()
        status = 0 if any(re.search(rx, output) for rx in passing) else 1
    return name, status, errors, lost, log

failed, total_errors, total_lost = [], 0, 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for name, status, errors, lost, log in pool.map(lambda a: run(*a), enumerate(runs)):
        ok = status == 0 and errors == 0 and lost == 0
        total_errors += max(errors, 0)
        total_lost += lost
        print("%-6s %s%s" % ("ok" if ok else "FAILED", name,
                             "" if ok else "  (status %d, %d errors, %d bytes definitely lost; see %s)" % (status, errors, lost, log)))
        if not ok:
            failed.append(name)
for name, why in skipped:
    print("left out %s: %s" % (name.split("  #")[0], why))
print("memcheck: %d runs, %d failed, %d errors, %d bytes definitely lost; %d tests left out"
      % (len(runs), len(failed), total_errors, total_lost, len(skipped)))
sys.exit(1 if failed else 0)
EOF
