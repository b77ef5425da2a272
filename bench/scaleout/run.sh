#!/usr/bin/env bash
# Scale-out figures: entries per second from the stream to durable job files
# (one feeder), and jobs per second with three daemons against one.
#
#   bench/scaleout/run.sh [ENTRIES] [JOBS]
#
# BENCH_BUILD names the build folder (default: build/bench).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD:-$top/build/bench}"
entries="${1:-5000}"
jobs="${2:-1500}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target scale_out floor_durable_files >/dev/null
"$build/bench/scaleout/scale_out" intake "$entries"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/floors/durable_files" "$work" "$entries"
"$build/bench/scaleout/scale_out" run "$jobs" 1
"$build/bench/scaleout/scale_out" run "$jobs" 3
