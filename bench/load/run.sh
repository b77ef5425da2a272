#!/usr/bin/env bash
# Load: 1,000 jobs with LimitProcess 50 against a local server where one
# request in five fails, while a control client lists the queue in a loop.
# Prints how many jobs ended once, more than once or never, whether any run
# found more than LimitProcess under way, how many log lines are not whole,
# and how the listings fared; exits 1 when any of these is wrong.
#
#   bench/load/run.sh [jobs] [LimitProcess] [fail every n-th request]
#
# BENCH_BUILD names the build folder (default: build/bench).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD:-$top/build/bench}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target load_bench >/dev/null
exec "$build/bench/load/load_bench" "$@"
