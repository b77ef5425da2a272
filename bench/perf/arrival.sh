# Jobs that start at once (StartOnFree 1) and job files seen the moment
# they land (WatchJobPath 1), beyond the downloads and the pickup:
# - Burst: 100,000 job files moved into JobPath at once; all queued (counted
#   by the HookOnAfterScanJob example script) against one scan's intake of
#   the same files with watching off.
# - Idle CPU with 10,000 jobs queued and both settings on.
# - Retries: a job that always fails, Repeat 3, LocalInterval 1, among
#   downloads that keep ending: the time from its first run to its third,
#   with both settings and without.
# Sourced by run.sh.

# burst_daemon FOLDER CONFIG-LINES: a daemon whose jobs stay queued, with the
# queue's length written after every scan, and 100,000 job files beside its
# JobPath; sets $pid.
burst_daemon() {
  mkdir -p "$1/stage"
  "$perf/perf_make_jobs" "$1/stage" 100000
  counting_daemon "$1" "$held_config"$'\n'"$2"
  wait_answering "$1"
}
wait_length() {
  "$perf/perf_wait" text "$1/queue-length.txt" "$2" 600 || { note "the daemon in $1 never queued $2 jobs"; exit 1; }
}

note "burst of 100,000 job files: one scan's intake, then the same files watched"
dir=$work/burst-off
burst_daemon "$dir" ""
t0=$(now)
find "$dir/stage" -name '*.job' -exec mv -t "$dir/jobs" {} +
move_off_s=$(calc "$(now) - $t0" 2)
t0=$(now)
ask "$dir" reread >/dev/null
wait_length "$dir" 100000
intake_s=$(calc "$(now) - $t0" 3)
stop_daemon "$dir" "$pid"
rm -rf "$dir"
dir=$work/burst-on
burst_daemon "$dir" "$both_on"
t0=$(now)
find "$dir/stage" -name '*.job' -exec mv -t "$dir/jobs" {} +
t1=$(now)
wait_length "$dir" 100000
t2=$(now)
stop_daemon "$dir" "$pid"
rm -rf "$dir"
after_s=$(calc "$t2 - $t1" 3)
ratio=$(calc "$after_s / $intake_s")
row "Burst of 100,000 job files moved in (\`run.sh arrival\`; $(calc "$t1 - $t0" 2) s; $move_off_s s unwatched), all queued after the last move" \
    "$after_s s ($(calc "$t2 - $t0" 2) s from the first)" "$intake_s s (one scan's intake, watching off)" \
    "$ratio" "<= 1.2" "$(verdict "$ratio <= 1.2")"

note "10,000 queued jobs with both settings on: idle CPU (60 s)"
start_held_jobs "$work/watched-daemon" 10000 "$both_on"
sleep 1
cpu_before=$(cpu_ns "$pid")
sleep 60
cpu_ms=$(calc "($(cpu_ns "$pid") - $cpu_before) / 1000000" 1)
row "CPU while idle over 60 s, 10,000 jobs, StartOnFree and WatchJobPath on" "$cpu_ms ms" "" "" \
    "<= 50 ms" "$(verdict "$cpu_ms <= 50")"
stop_daemon "$dir" "$pid"

# retry_pace FOLDER CONFIG-LINES: seconds from the first run of a job that
# always fails to its third, while downloads of 0.1 s keep ending around it:
# one is dropped every 50 ms (seen at once only when watching is on).
retry_pace() {
  local dir=$1
  mkdir -p "$dir/jobs"
  printf 'User\tfail\r\nURL\thttp://127.0.0.1/fail/one\r\n' >"$dir/jobs/fail.job"
  start_daemon "$dir" "GetExec $perf/perf_stamp $dir/stamps %U"$'\nLimitProcess 3\nRepeat 3\nInterval 60\nLocalInterval 1\n'"$2"
  local pid=$daemon_pid
  local deadline=$((SECONDS + 60))
  until grep -q /fail/ "$dir/stamps" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { note "the failing job in $dir never ran"; exit 1; }
    sleep 0.01
  done
  for n in $(seq 120); do
    printf 'User\tslow\r\nURL\thttp://127.0.0.1/slow/%s\r\n' "$n" >"$dir/jobs/.s$n"
    mv "$dir/jobs/.s$n" "$dir/jobs/s$n.job"
    sleep 0.05
  done &
  local dropper=$!
  deadline=$((SECONDS + 60))
  until [ "$(grep -c /fail/ "$dir/stamps")" -ge 3 ]; do
    [ $SECONDS -lt $deadline ] || { note "the failing job in $dir did not run three times"; exit 1; }
    sleep 0.01
  done
  wait "$dropper"
  stop_daemon "$dir" "$pid"
  grep /fail/ "$dir/stamps" | awk 'NR == 1 { first = $1 } NR == 3 { printf "%.2f\n", ($1 - first) / 1e9 }'
}

note "a failing job, Repeat 3: the pace of its retries with and without the settings"
pace_off=$(retry_pace "$work/retry-off" "")
pace_on=$(retry_pace "$work/retry-on" "$both_on")
ratio=$(calc "$pace_on / $pace_off")
row "A failing job, Repeat 3, LocalInterval 1: first to third run, both settings on" "$pace_on s" \
    "$pace_off s (both off)" "$ratio" ">= 0.95 (no faster)" "$(verdict "$ratio >= 0.95")"
