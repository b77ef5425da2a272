#!/usr/bin/env bash
# Three QarvelD hosts on this machine, each with its QarvelFeed, fed from one
# Redis stream (a private redis-server on 127.0.0.1): first JOBS short jobs
# (default 3000) that must all be done once each, then the same again with
# one host's daemon and feeder killed with SIGKILL half-way and started
# again, where every job must be done at least once and the ones done twice
# are counted. Exits 77 when redis-server is not installed.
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
