#!/usr/bin/env bash
# Three QarvelD hosts on this machine, each with its QarvelFeed, fed from one
# Redis stream (a private redis-server on 127.0.0.1): first JOBS short jobs
# (default 3000) that must all be done once each, then the same again under
# each failure half-way: one host's daemon and feeder killed with SIGKILL and
# started again; one host lost for good, with AckOn intake (its queued jobs
# wait in its folder) and with AckOn finish (the others do them); the Redis
# server killed with SIGKILL and started again. Every job must be done at
# least once (but those queued on a host lost with AckOn intake) and the
# ones done twice are counted. Exits 77 when redis-server is not installed.
#
#   tools/scale-out-demo.sh [JOBS]
#
# DEMO_BUILD names the build folder (default: build/demo).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${DEMO_BUILD:-$top/build/demo}"
jobs="${1:-3000}"
if ! command -v redis-server >/dev/null; then
  echo "redis-server is not installed (tools/setup.sh installs it): skipped"
  exit 77
fi
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target scale_out >/dev/null
echo "== $jobs jobs, three hosts"
"$build/bench/scaleout/scale_out" run "$jobs" 3
echo "== $jobs jobs, three hosts, one killed half-way and started again"
"$build/bench/scaleout/scale_out" run "$jobs" 3 kill
echo "== $jobs jobs, three hosts, one lost for good half-way (AckOn intake)"
"$build/bench/scaleout/scale_out" run "$jobs" 3 lose
echo "== $jobs jobs, three hosts, one lost for good half-way (AckOn finish)"
"$build/bench/scaleout/scale_out" run "$jobs" 3 lose finish
echo "== $jobs jobs, three hosts, the Redis server killed half-way and started again"
"$build/bench/scaleout/scale_out" run "$jobs" 3 redis
