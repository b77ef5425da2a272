#!/usr/bin/env bash
# The daemon's own CPU per download: user + system time of all its threads
# (those that have ended too, from /proc/PID/stat) over COUNT downloads of
# 4 KiB from a local nginx, StartOnFree and WatchJobPath on, LimitProcess 10,
# curl through GetExec. The time runs from the first job file moved into
# JobPath to the moment the last one is gone, so start-up is not counted.
#
#   bench/perf/cpu_per_job.sh BUILD_DIR [COUNT [ROUNDS [TOOL]]]
#
# Prints one line per round and the median, in microseconds per job. TOOL
# (strace, perf, record, trace) runs the last round's daemon under
# `strace -c -f`, `perf stat`, `perf record -g` (into PERF_DATA) or
# `strace -ff` (into TRACE_PREFIX.<tid>) as well. Pin it with
# taskset. THREADS=1 prints each thread's own CPU time at the end of a round.
set -euo pipefail

build=${1:?BUILD_DIR}
count=${2:-2000}
rounds=${3:-3}
tool=${4:-}
daemon_binary=$build/daemon/core/QarvelD
ctl=$build/client/QarvelCtl
make_jobs=$build/bench/perf/perf_make_jobs
for program in "$daemon_binary" "$ctl" "$make_jobs"; do
  [ -x "$program" ] || { echo "cpu_per_job.sh: $program is not built" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qarvel-cpu-XXXXXX")
pids=()
# shellcheck source=bench/perf/helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/helpers.sh"
trap end_started EXIT

ticks=$(getconf CLK_TCK)
# utime and stime of a process (every thread it ever had), in clock ticks.
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12, $13 }' "/proc/$1/stat"; }

start_nginx

one_round() {
  local dir=$work/round-$1 wrap=()
  mkdir -p "$dir/jobs" "$dir/stage"
  "$make_jobs" "$dir/stage" "$count" 0 "http://127.0.0.1:$port"
  cp "$daemon_binary" "$dir/QarvelD"
  printf '%s\n' "Directory $dir" "JobPath jobs" "Download in" "Log QarvelD.log" "LimitProcess 10" \
    "GetExec curl -s -f -o %F %U" "Interval 1" "LocalInterval 1" "BinLog QarvelD.hst" \
    "StartOnFree 1" "WatchJobPath 1" >"$dir/QarvelD.cnf"
  case "$2" in
    strace) wrap=(strace -c -f -o "$dir/strace.txt") ;;
    perf) wrap=(perf stat -o "$dir/perf.txt" --) ;;
    trace) wrap=(strace -ff -tt -o "${TRACE_PREFIX:-$work/trace}") ;;
    record) wrap=(perf record -q -g -o "${PERF_DATA:-$work/perf.data}" --) ;;
  esac
  (cd "$dir" && exec env QARVEL_PIPE_DIR="$dir" "${wrap[@]}" ./QarvelD </dev/null >/dev/null 2>&1) &
  local shell=$!
  pids+=("$shell")
  wait_answering "$dir"
  # Without a tool the shell has become the daemon; a tool has it as its child.
  local pid=$shell
  [ ${#wrap[@]} -eq 0 ] || pid=$(pgrep -n -P "$shell")
  local before t0
  before=$(cpu_ticks "$pid")
  t0=$EPOCHREALTIME
  find "$dir/stage" -name '*.job' -exec mv -t "$dir/jobs" {} +
  local deadline=$((SECONDS + 600))
  while [ -n "$(find "$dir/jobs" -maxdepth 1 -name '*.job' -print -quit)" ]; do
    [ $SECONDS -lt $deadline ] || { echo "cpu_per_job.sh: the daemon did not finish" >&2; exit 1; }
    sleep 0.01
  done
  local after seconds
  after=$(cpu_ticks "$pid")
  seconds=$(awk "BEGIN { printf \"%.3f\", $EPOCHREALTIME - $t0 }")
  # THREADS=1: what each thread still there has used (ticks), to stderr.
  if [ -n "${THREADS:-}" ]; then
    for stat in /proc/"$pid"/task/*/stat; do
      awk '{ name = $0; sub(/^[^(]*\(/, "", name); sub(/\).*/, "", name); sub(/.*\) /, "");
             print "thread", name, "user", $12, "system", $13 }' "$stat" >&2
    done
  fi
  ask "$dir" stop >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
  wait "$shell" 2>/dev/null || true
  local fetched
  fetched=$(find "$dir/in" -name '*.dat' | wc -l)
  [ "$fetched" -eq "$count" ] || { echo "cpu_per_job.sh: fetched $fetched of $count" >&2; exit 1; }
  set -- $before $after
  awk "BEGIN { u = ($3 - $1) * 1e6 / $ticks / $count; s = ($4 - $2) * 1e6 / $ticks / $count;
               printf \"%.1f %.1f %.1f %s\n\", u + s, u, s, $seconds }"
  [ -f "$dir/strace.txt" ] && cat "$dir/strace.txt" >&2
  [ -f "$dir/perf.txt" ] && cat "$dir/perf.txt" >&2
  rm -rf "$dir"
}

results=()
for ((round = 1; round <= rounds; round++)); do
  mode=
  [ "$round" -eq "$rounds" ] && mode=$tool
  line=$(one_round "$round" "$mode")
  read -r total user system seconds <<<"$line"
  echo "round $round: $total us/job (user $user, system $system), $seconds s for $count downloads"
  results+=("$total")
done
printf '%s\n' "${results[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "median: %s us/job\n", v[int((NR + 1) / 2)] }'
