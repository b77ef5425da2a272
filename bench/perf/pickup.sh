# Pickup: a job file renamed into JobPath of a daemon with StartOnFree and
# WatchJobPath on, to the moment its downloader (perf_stamp, which notes the
# monotonic clock) has started; one drop at a time, each meeting an idle
# daemon; with 0, 10,000 and 100,000 other jobs waiting. The waiting jobs are
# held by the operator (the daemon's file of kept holds is written before it
# starts), so that the dropped job is the one that starts. Sourced by run.sh.

# 300 drops at each queue size, or as many as 90 s allow.
pickup_drops=300
pickup_seconds=90

# held_daemon FOLDER COUNT: a daemon with COUNT jobs on hold and perf_stamp
# as its downloader; sets $dir and $pid once they are queued.
held_daemon() {
  dir=$1
  mkdir -p "$dir/jobs" "$dir/in"
  mkdir -m 700 "$dir/in/.staging"
  "$perf/perf_make_jobs" "$dir/jobs" "$2"
  local jobs since
  jobs=$(realpath "$dir/jobs")
  since=$(date +%s)
  for ((n = 0; n < $2; n++)); do printf '%s %s/j%07d.job\n' "$since" "$jobs" "$n"; done >"$dir/in/.staging/holds"
  start_daemon "$dir" "GetExec $perf/perf_stamp $dir/stamps %U"$'\nHoldTime 1000\nInterval 60\nLocalInterval 5\n'"$both_on"
  pid=$daemon_pid
  wait_answering "$dir"
  if [ "$2" -gt 0 ]; then wait_listed "$dir" list-held "$2"; fi
  if [ -e "$dir/stamps" ]; then note "a held job ran in $dir"; exit 1; fi
}

declare -A pickup_median pickup_p99 pickup_count
for waiting in 0 10000 100000; do
  note "pickup with $waiting jobs waiting"
  held_daemon "$work/pickup-$waiting" "$waiting"
  read -r "pickup_median[$waiting]" "pickup_p99[$waiting]" "pickup_count[$waiting]" < <(
    "$perf/perf_drop_latency" "$dir/jobs" "$dir/stamps" "$pickup_drops" 5000000 "$pickup_seconds")
  [ -n "${pickup_count[$waiting]}" ] || { note "the drops in $dir did not all start"; exit 1; }
  stop_daemon "$dir" "$pid"
  rm -rf "$dir"
done
for waiting in 0 10000 100000; do
  row "Pickup of a dropped job file to its downloader's start, $waiting jobs waiting, median of ${pickup_count[$waiting]} drops (\`run.sh pickup\`)" \
      "${pickup_median[$waiting]} ms" "" "" "<= 2 ms" "$(verdict "${pickup_median[$waiting]} <= 2")"
  row "Pickup, $waiting jobs waiting, 99th percentile" \
      "${pickup_p99[$waiting]} ms" "" "" "<= 5 ms" "$(verdict "${pickup_p99[$waiting]} <= 5")"
done
