#!/usr/bin/env bash
# Crash safety over a long run: QarvelD is killed with SIGKILL at random
# moments while its jobs download from a local server and is started again
# each time; at the end every job must have been fetched and none may have
# run after it had left the queue. Prints kills, jobs, jobs lost and jobs
# duplicated.
#
#   bench/crash/run.sh [kills] [jobs] [seed]     (default: 200 kills, 150 jobs)
#
# BENCH_BUILD names the build folder (default: build/bench).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD:-$top/build/bench}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target crash_bench >/dev/null
exec "$build/bench/crash/crash_bench" "$@"
