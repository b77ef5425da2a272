#!/usr/bin/env bash
# The web service under load: 1,000 jobs run once without and once with 50
# clients following QarvelWeb's event stream; prints both throughputs and
# exits 1 when the followers cost more than 10 % or missed a line.
#
#   bench/web/run.sh [jobs] [followers] [LimitProcess]
#
# BENCH_BUILD names the build folder (default: build/bench).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD:-$top/build/bench}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target web_load >/dev/null
exec "$build/bench/web/web_load" "$@"
