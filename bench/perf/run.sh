#!/usr/bin/env bash
# Measures the daemon's performance figures beside their floors, all in one
# run on this machine, and prints them as a Markdown table. Every target is a
# ratio to a floor measured in the same run, or an absolute bound where there
# is no floor. Takes a few minutes (one window of 60 s idle time among them).
#
#   bench/perf/run.sh [BUILD_DIR [SECTION...]]   (default: build-perf beside the sources)
#
# SECTIONs: scan, hooks, daemon, arrival, viewer; all of them when none is
# given. The arrival figures (StartOnFree, WatchJobPath) fetch from a local
# nginx and compare with curl under xargs and with aria2c, all started here.
#
# BUILD_DIR is configured as a Release build when it has no cache yet. The
# daemon runs as a copy of QarvelD in a temporary folder of its own, with its
# socket there too (QARVEL_PIPE_DIR). The table also goes to
# BUILD_DIR/perf-results.md. Needs hyperfine, od, awk, and for the arrival
# figures nginx, curl and aria2c.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$repo/build-perf}
sections=("${@:2}")
want() { [ ${#sections[@]} -eq 0 ] || [[ " ${sections[*]} " == *" $1 "* ]]; }

# --- build -------------------------------------------------------------------

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$build_type" != Release ]; then
  echo "run.sh: $build is a '$build_type' build; give an empty folder or a Release build" >&2
  exit 2
fi
targets=(QarvelD QarvelCtl Annalyx floor_list_dir floor_read_files floor_spawn_true
         floor_socket_server floor_socket_client perf_queue perf_hook perf_rexx_start_loop
         perf_make_jobs perf_make_history bench_rexx_hook_memory perf_stamp perf_drop_latency)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

floors=$build/bench/floors
perf=$build/bench/perf
daemon_binary=$build/daemon/core/QarvelD
ctl=$build/client/QarvelCtl
annalyx=$build/viewer/Annalyx

work=$(mktemp -d "${TMPDIR:-/tmp}/qarvel-perf-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- helpers -----------------------------------------------------------------

rows=()
# row FIGURE MEASURED FLOOR RATIO TARGET VERDICT
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
verdict() { awk "BEGIN { print (($1) ? \"met\" : \"**missed**\") }"; }
calc() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }
note() { echo "run.sh: $*" >&2; }

# Median seconds of a hyperfine run of one command.
hyper_median() {
  local csv=$work/hyperfine.csv
  hyperfine -N --style none --warmup "$1" --runs "$2" --export-csv "$csv" "$3" >/dev/null
  awk -F, 'NR == 2 { print $4 }' "$csv"
}

# Median real time of one Google Benchmark (name filter) in the unit it
# reports; `repetitions` runs of it.
bench_median() {
  local program=$1 filter=$2 repetitions=$3
  "$program" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /^"?BM_/ { value = $3; if ($1 ~ /_median"?$/) { print value; found = 1; exit } }
             END { if (!found && value != "") print value }'
}

# Resident set size of a process in KiB.
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# CPU time of every thread of a process so far, in nanoseconds.
cpu_ns() {
  local total=0 run
  for stat in /proc/"$1"/task/*/schedstat; do
    read -r run _ <"$stat" || continue
    total=$((total + run))
  done
  echo "$total"
}

# start_daemon FOLDER CONFIG-LINES: a copy of QarvelD in FOLDER with its
# configuration; its process id goes to $daemon_pid.
start_daemon() {
  local dir=$1
  mkdir -p "$dir/jobs"
  cp "$daemon_binary" "$dir/QarvelD"
  printf '%s\n' "Directory $dir" "JobPath jobs" "Download in" "Log QarvelD.log" "$2" >"$dir/QarvelD.cnf"
  (cd "$dir" && exec env QARVEL_PIPE_DIR="$dir" ./QarvelD </dev/null >/dev/null 2>&1) &
  daemon_pid=$!
  pids+=("$daemon_pid")
}

ask() { QARVEL_PIPE_DIR=$1 "$ctl" --raw --wait 10 "${@:2}"; }

# requests SOCKET RUNS OPTION COMMAND GROUP: the floor client's line for RUNS
# requests, after a tenth as many that warm up both sides.
requests() {
  "$floors/socket_client" "$1" $(($2 / 10 + 1)) "$3" "$4" "$5" >/dev/null
  "$floors/socket_client" "$@"
}

# Waits until the daemon in FOLDER answers and its first scan has queued
# at least one job (listings wait for the queue lock the scan holds).
wait_queued() {
  local deadline=$((SECONDS + 600))
  until ask "$1" list-held 2>/dev/null | grep -q 'Number of the tasks'; do
    [ $SECONDS -lt $deadline ] || { note "the daemon in $1 never queued its jobs"; exit 1; }
    sleep 0.2
  done
}

wait_answering() {
  local deadline=$((SECONDS + 60))
  until ask "$1" ping >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { note "the daemon in $1 never answered"; exit 1; }
    sleep 0.1
  done
}

stop_daemon() {
  ask "$1" stop >/dev/null 2>&1 || kill "$2" 2>/dev/null || true
  wait "$2" 2>/dev/null || true
}

# Jobs that stay queued without running: one slot, and its download never ends.
held_config=$'LimitProcess 1\nGetExec sleep 1000\nInterval 60\nLocalInterval 5'

# start_held_jobs FOLDER COUNT [CONFIG-LINES]: a daemon with COUNT job files
# that stay queued; sets $dir and $pid once the first scan has taken them in.
start_held_jobs() {
  dir=$1
  mkdir -p "$dir"
  "$perf/perf_make_jobs" "$dir/jobs" "$2"
  start_daemon "$dir" "$held_config"$'\n'"${3:-}"
  pid=$daemon_pid
  wait_queued "$dir"
}

# --- scan cycles and intake, in-process -----------------------------------------

if want scan; then

note "scan cycles over queued job files"
for n in 10000 100000; do
  "$perf/perf_make_jobs" "$work/jobs$n" "$n"
done
mkdir -p "$work/empty"
start_floor=$(hyper_median 5 30 "$floors/list_dir $work/empty")
declare -A scan_ms list_ms
for n in 10000 100000; do
  list_ms[$n]=$(calc "($(hyper_median 5 30 "$floors/list_dir $work/jobs$n") - $start_floor) * 1000" 2)
  scan_ms[$n]=$(calc "$(bench_median "$perf/perf_queue" "BM_ScanQueued/$n\$" 5)" 2)
done
for n in 10000 100000; do
  ratio=$(calc "${scan_ms[$n]} / ${list_ms[$n]}")
  row "Scan cycle, $n job files all queued" "${scan_ms[$n]} ms" "${list_ms[$n]} ms (readdir)" "$ratio" \
      "<= 2" "$(verdict "$ratio <= 2")"
done
growth=$(calc "(${scan_ms[100000]} / 100000) / (${scan_ms[10000]} / 10000)")
row "Scan cycle growth, per file at 100,000 / at 10,000" \
    "$(calc "${scan_ms[100000]} * 10" 0) / $(calc "${scan_ms[10000]} * 100" 0) ns" "" "$growth" \
    "linear (<= 1.5)" "$(verdict "$growth <= 1.5")"

note "taking in new job files"
read_ms=$(calc "($(hyper_median 2 10 "$floors/read_files $work/jobs100000") - $start_floor) * 1000" 1)
intake_ms=$(calc "$(bench_median "$perf/perf_queue" 'BM_IntakeNew/100000' 1)" 1)
ratio=$(calc "$intake_ms / $read_ms")
row "Intake of 100,000 new job files in one cycle" "$intake_ms ms" "$read_ms ms (open + read)" "$ratio" \
    "<= 2" "$(verdict "$ratio <= 2")"

note "splitting a special job file"
declare -A lines_ms
for n in 10000 100000; do
  lines_ms[$n]=$(calc "$(bench_median "$perf/perf_queue" "BM_SpecialFileLines/$n\$" 5)" 3)
done
growth=$(calc "(${lines_ms[100000]} / 100000) / (${lines_ms[10000]} / 10000)")
row "Lines of a special job file of 100,000 URLs, growth per line at 100,000 / at 10,000" \
    "${lines_ms[100000]} ms / $(calc "${lines_ms[10000]} * 10" 3) ms" "" "$growth" \
    "linear (<= 1.5)" "$(verdict "$growth <= 1.5")"

note "starting and reaping a downloader"
spawn_floor=$("$floors/spawn_true" 3000)
spawn_us=$(calc "$(bench_median "$perf/perf_queue" 'BM_SpawnWithQueue/100000' 3)" 1)
ratio=$(calc "$spawn_us / $spawn_floor")
row "Start and reap one downloader, 100,000 jobs queued" "$spawn_us us" "$spawn_floor us (posix_spawn /bin/true)" \
    "$ratio" "<= 1.5" "$(verdict "$ratio <= 1.5")"

fi

# --- hooks ---------------------------------------------------------------------

if want hooks; then

note "hook runs"
printf '/* two-line hook */\nreturn arg(1)\n' >"$work/two_lines.rexx"
rexx_floor=$("$perf/perf_rexx_start_loop" "$work/two_lines.rexx" 20000)
hook_us=$(calc "$(bench_median "$perf/perf_hook" 'BM_HookRun' 3)" 1)
ratio=$(calc "$hook_us / $rexx_floor")
row "One hook run of a two-line script" "$hook_us us" "$rexx_floor us (bare RexxStart loop)" "$ratio" \
    "<= 2" "$(verdict "$ratio <= 2")"
memory=$("$build/bench/rexx/bench_rexx_hook_memory" 100000)
growth_kib=$(echo "$memory" | awk '/one thread/ { gsub(/[(+)]/, "", $(NF-1)); print $(NF-1) }')
row "Memory over 100,000 hook runs" "${growth_kib:-?} KiB growth" "" "" "flat (<= 256 KiB)" \
    "$(verdict "${growth_kib:-999999} <= 256")"

fi

# --- the running daemon --------------------------------------------------------------

if want daemon; then

note "idle daemon, empty queue: memory and Ping"
dir=$work/empty-daemon
start_daemon "$dir" "$held_config"
pid=$daemon_pid
wait_answering "$dir"
sleep 2
rss_empty=$(rss_kib "$pid")
ping_us=$(requests "$dir/QarvelD.Control.Pipe" 3000 0x01 0 0 | awk '{ print $2 }')
stop_daemon "$dir" "$pid"
"$floors/socket_server" "$work/ping.sock" & pids+=($!)
sleep 0.3
ping_floor=$(requests "$work/ping.sock" 3000 0x01 0 0 | awk '{ print $2 }')
ratio=$(calc "$ping_us / $ping_floor")
row "Control pipe Ping, new connection each, median" "$ping_us us" "$ping_floor us (bare socket server)" "$ratio" \
    "<= 1.5" "$(verdict "$ratio <= 1.5")"
row "Resident memory, idle, empty queue" "$(calc "$rss_empty / 1024") MiB" "" "" "<= 4 MiB" \
    "$(verdict "$rss_empty <= 4096")"

note "10,000 queued jobs: listing and idle CPU (60 s)"
start_held_jobs $work/queued-daemon 10000
list=$(requests "$dir/QarvelD.Control.Pipe" 200 0 0x80 0x08)
list_us=$(echo "$list" | awk '{ print $2 }')
list_bytes=$(echo "$list" | awk '{ print $6 }')
"$floors/socket_server" "$work/list.sock" "$list_bytes" & pids+=($!)
sleep 0.3
list_floor=$(requests "$work/list.sock" 200 0 0x80 0x08 | awk '{ print $2 }')
ratio=$(calc "$list_us / $list_floor")
row "ListQueue of 10,000 jobs, whole answer ($list_bytes bytes)" "$(calc "$list_us / 1000") ms" \
    "$(calc "$list_floor / 1000") ms (same bytes, bare server)" "$ratio" "<= 3" "$(verdict "$ratio <= 3")"
# The window holds one scan cycle of the 10,000 files and twelve queue passes.
sleep 1
cpu_before=$(cpu_ns "$pid")
sleep 60
cpu_ms=$(calc "($(cpu_ns "$pid") - $cpu_before) / 1000000" 1)
row "CPU while idle over 60 s, 10,000 jobs, Interval 60, LocalInterval 5" "$cpu_ms ms" "" "" "<= 50 ms" \
    "$(verdict "$cpu_ms <= 50")"
stop_daemon "$dir" "$pid"

note "100,000 queued jobs: memory"
start_held_jobs $work/large-daemon 100000
sleep 2
rss_large=$(rss_kib "$pid")
stop_daemon "$dir" "$pid"
per_job=$(calc "($rss_large - $rss_empty) * 1024 / 100000" 0)
row "Resident memory per queued job, at 100,000 jobs" "$per_job B ($(calc "$rss_large / 1024" 0) MiB in all)" "" "" \
    "<= 1536 B" "$(verdict "$per_job <= 1536")"

note "scheduling pace: 1,000 jobs of /bin/true, LimitProcess 50, LocalInterval 1"
dir=$work/pace-daemon
mkdir -p "$dir"
"$perf/perf_make_jobs" "$dir/jobs" 1000
start_daemon "$dir" $'LimitProcess 50\nGetExec /bin/true\nInterval 60\nLocalInterval 1'
pid=$daemon_pid
shopt -s nullglob
# From the end of the second pass's exited pass (the first 50 jobs finished)
# to the end of the last one: 950 jobs in 19 passes at the design's pace.
started="" last=""
deadline=$((SECONDS + 300))
while [ $SECONDS -lt $deadline ]; do
  files=("$dir"/jobs/*.job)
  left=${#files[@]}
  if [ -z "$started" ] && [ "$left" -le 950 ]; then started=$EPOCHREALTIME; fi
  if [ "$left" -eq 0 ]; then
    last=$EPOCHREALTIME
    break
  fi
  sleep 0.005
done
shopt -u nullglob
stop_daemon "$dir" "$pid"
if [ -z "$last" ]; then
  row "Scheduling pace, 1,000 jobs" "did not finish" "50 jobs/s" "" ">= 0.95" "**missed**"
else
  pace=$(calc "950 / ($last - $started)" 1)
  ratio=$(calc "$pace / 50")
  row "Scheduling pace, 1,000 jobs of /bin/true, LimitProcess 50, LocalInterval 1" "$pace jobs/s" \
      "50 jobs/s (LimitProcess per pass)" "$ratio" ">= 0.95" "$(verdict "$ratio >= 0.95")"
fi

fi

# --- jobs that start at once: StartOnFree and WatchJobPath ---------------------------

if want arrival; then
# shellcheck source=bench/perf/arrival.sh
source "$repo/bench/perf/arrival.sh"
fi

# --- the history viewer ----------------------------------------------------------

if want viewer; then

note "Annalyx over 1,000,000 records"
"$perf/perf_make_history" "$work/history.hst" 1000000
annalyx_s=$(hyper_median 1 5 "$annalyx $work/history.hst")
od_s=$(hyper_median 1 5 "od -v -An -tx1 $work/history.hst")
ratio=$(calc "$annalyx_s / $od_s")
row "Annalyx printing 1,000,000 records to /dev/null" "$(calc "$annalyx_s * 1000" 0) ms" \
    "$(calc "$od_s * 1000" 0) ms (od -v -An -tx1)" "$ratio" "< 1" "$(verdict "$ratio < 1")"

fi

# --- the table ---------------------------------------------------------------------

{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
  echo "| Figure | Measured | Floor (same run) | Ratio | Target | Result |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} | tee "$build/perf-results.md"
