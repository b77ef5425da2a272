#!/usr/bin/env bash
# Sets up the machine and runs the whole test suite: both build
# configurations (English with the history file, Russian without it), the
# fuzz targets for a short fixed number of inputs each, and the unit, process
# and end-to-end suites under ThreadSanitizer. The AddressSanitizer run is
# longer and has a script of its own: tools/sanitize.sh asan.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/setup.sh

jobs="$(nproc)"
status=0
stage() { echo "== $* ($(date +%T))"; }

run_config() {
  local name="$1"; shift
  stage "build $name"
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  stage "test $name"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" || status=1
}

run_config english-binlog -DQARVEL_LANGUAGE=English -DQARVEL_BINLOG=ON
run_config russian-nobinlog -DQARVEL_LANGUAGE=Russian -DQARVEL_BINLOG=OFF

stage "build fuzz"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DQARVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_config fuzz_job_file fuzz_url fuzz_pipe_request
stage "test fuzz"
ctest --test-dir build/fuzz -L fuzz --output-on-failure -j "$jobs" || status=1

SANITIZE_JOBS="$jobs" bash tools/sanitize.sh tsan || status=1
stage "done, status $status"
exit $status
