#!/usr/bin/env bash
# Sets up the machine and runs the whole test suite: both build
# configurations (English with the history file, Russian without it), the
# fuzz targets for a short fixed number of inputs each (a clang build that
# also checks the daemon's lock rules), and the unit, process
# and end-to-end suites under ThreadSanitizer. The AddressSanitizer run is
# longer and has a script of its own: tools/sanitize.sh asan.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/setup.sh

jobs="$(nproc)"
status=0
failed=()
stage() { echo "== $* ($(date +%T))"; }

# Runs ctest on a build folder; a failure is remembered by name so that the
# end of the output says what failed, however long the output before it.
run_ctest() {
  local name="$1" dir="$2"; shift 2
  if ! ctest --test-dir "$dir" --output-on-failure "$@"; then
    status=1
    local list="$dir/Testing/Temporary/LastTestsFailed.log"
    failed+=("$name: $( [ -f "$list" ] && tr '\n' ' ' <"$list" || echo 'no list')")
  fi
}

# Most tests of the two plain builds wait on daemons, downloads and sockets
# rather than compute, so they run two at a time per core.
test_jobs=$((jobs * 2))

# run_config NAME CTEST-SELECTION CMAKE-OPTION...
run_config() {
  local name="$1" selection="$2"; shift 2
  stage "build $name"
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQARVEL_LINE_TABLES=ON "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  stage "test $name"
  # shellcheck disable=SC2086 # the selection is a list of ctest options
  run_ctest "$name" "build/$name" -j "$test_jobs" $selection
}

run_config english-binlog "" -DQARVEL_LANGUAGE=English -DQARVEL_BINLOG=ON
# The package, its unit and its manual pages do not depend on the build's
# language or history feature, and the web service's tests read the history
# file (the build without it leaves the web service out); the feeder's tests
# against Redis read neither the log nor the history: they are tested once,
# in the English build.
run_config russian-nobinlog "-LE packaging -E ^Feeder(Redis|Daemon)Test[.]" -DQARVEL_LANGUAGE=Russian -DQARVEL_BINLOG=OFF -DQARVEL_WEB=OFF

# The fuzz build is the clang build: it compiles every daemon library and
# the daemon itself with the lock rules checked (-Wthread-safety, its
# findings errors).
stage "build fuzz"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DQARVEL_FUZZ=ON -DQARVEL_LINE_TABLES=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_config fuzz_job_file fuzz_url fuzz_pipe_request QarvelD
stage "test fuzz"
run_ctest fuzz build/fuzz -j "$jobs" -L fuzz

# The threads of the web service are tested with its own suite, which this
# stage does not run: it leaves the web service out.
SANITIZE_JOBS="$jobs" SANITIZE_LINE_TABLES=ON SANITIZE_WEB=OFF bash tools/sanitize.sh tsan || { status=1; failed+=("tsan: see its output above"); }
for line in "${failed[@]}"; do echo "== failed $line"; done
stage "done, status $status"
exit $status
