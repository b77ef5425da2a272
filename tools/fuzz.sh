#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each of them for a while.
#
#   tools/fuzz.sh [seconds per target] [target...]
#
# Targets: config job_file url pipe_request (all by default); 300 seconds
# each by default. The build goes to build/fuzz (FUZZ_BUILD overrides it).
# New inputs are kept in <build>/tests/fuzz/scratch/<target>, crashing inputs
# in <build>/tests/fuzz/scratch/artifacts; the seeds in tests/fuzz/corpus are
# only read. Exit status 1 when a target found a fault.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$top/build/fuzz}"
seconds="${1:-300}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config job_file url pipe_request)

declare -A max_len=([config]=4096 [job_file]=4096 [url]=1024 [pipe_request]=1024)

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DQARVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

scratch="$build/tests/fuzz/scratch"
status=0
for target in "${targets[@]}"; do
  [ -n "${max_len[$target]:-}" ] || { echo "unknown target: $target" >&2; exit 2; }
  mkdir -p "$scratch/$target" "$scratch/artifacts"
  echo "== fuzz $target for ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
      -print_final_stats=1 -artifact_prefix="$scratch/artifacts/$target-" \
      "$scratch/$target" "$top/tests/fuzz/corpus/$target" 2> "$scratch/$target.log"; then
    status=1
    echo "!! $target found a fault; see $scratch/$target.log and $scratch/artifacts/" >&2
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$scratch/$target.log" || true
done
exit $status
