# The figures of jobs that start at once (StartOnFree 1) and job files seen
# the moment they land (WatchJobPath 1), each beside its peer measured here
# in the same run. Sourced by run.sh, whose helpers and folders it uses.
#
# - Downloads: COUNT files of 4 KiB from a local nginx, 10 at a time: the
#   daemon (curl through GetExec) against `xargs -P10 -n1 curl` and
#   `aria2c -j10` over the same URLs; median of three rounds, the tools
#   taking turns. The daemon's time runs from the first job file moved into
#   JobPath to the moment the last job file is gone.
# - Drop to start: one job file renamed into JobPath of an idle daemon, until
#   the downloader (perf_stamp) has started; 300 drops, one at a time.
# - Burst: 100,000 job files moved into JobPath at once; all queued (counted
#   by a HookOnAfterScanJob script, as examples/hooks/after_scan_job.rexx
#   does) against one scan's intake of the same files with watching off.
# - Retries: a job that always fails, Repeat 3, LocalInterval 1, among
#   downloads that keep ending: the time from its first run to its third,
#   with both settings and without.

both_on=$'StartOnFree 1\nWatchJobPath 1'

# A port on 127.0.0.1 that nothing answers on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  note "no free port"
  exit 1
}

# nginx serving $work/www on $port, started in the foreground of its own
# process (its workers run as another user, so the folders must be readable).
start_nginx() {
  local conf=$work/nginx
  mkdir -p "$conf"
  chmod 755 "$work"
  port=$(free_port)
  cat >"$conf/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $conf/body;
  proxy_temp_path $conf/proxy;
  fastcgi_temp_path $conf/fastcgi;
  uwsgi_temp_path $conf/uwsgi;
  scgi_temp_path $conf/scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
}
EOF
  nginx -c "$conf/nginx.conf" -p "$conf" 2>/dev/null &
  pids+=($!)
  local deadline=$((SECONDS + 20))
  until curl -sf -o /dev/null "http://127.0.0.1:$port/f0000000.dat"; do
    [ $SECONDS -lt $deadline ] || { note "nginx did not answer on $port"; exit 1; }
    sleep 0.1
  done
}

now() { echo "$EPOCHREALTIME"; }

# peer_round COUNT COMMAND...: seconds for COMMAND to fetch the first COUNT
# URLs, given on its standard input, into a fresh folder.
peer_round() {
  local count=$1 out=$work/peer-out
  shift
  rm -rf "$out" && mkdir -p "$out"
  head -n "$count" "$work/urls" >"$work/urls-$count"
  local t0
  t0=$(now)
  (cd "$out" && "$@" <"$work/urls-$count" >/dev/null)
  calc "$(now) - $t0" 3
}

# Seconds for the daemon, both settings on, to fetch COUNT files.
daemon_round() {
  local n=$1 dir=$work/fetch-$1-$RANDOM
  mkdir -p "$dir/stage"
  "$perf/perf_make_jobs" "$dir/stage" "$n" 0 "http://127.0.0.1:$port"
  start_daemon "$dir" $'LimitProcess 10\nGetExec curl -s -f -o %F %U\nInterval 1\nLocalInterval 1\nBinLog QarvelD.hst\n'"$both_on"
  local pid=$daemon_pid
  wait_answering "$dir"
  local t0
  t0=$(now)
  find "$dir/stage" -name '*.job' -exec mv -t "$dir/jobs" {} +
  local deadline=$((SECONDS + 600))
  while [ -n "$(find "$dir/jobs" -maxdepth 1 -name '*.job' -print -quit)" ]; do
    [ $SECONDS -lt $deadline ] || { note "the daemon in $dir did not finish"; exit 1; }
    sleep 0.01
  done
  local seconds
  seconds=$(calc "$(now) - $t0" 3)
  stop_daemon "$dir" "$pid"
  local fetched
  fetched=$(find "$dir/in" -name '*.dat' | wc -l)
  [ "$fetched" -eq "$n" ] || { note "the daemon fetched $fetched of $n files"; exit 1; }
  rm -rf "$dir"
  echo "$seconds"
}

median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

note "downloads from a local nginx: the daemon, xargs with curl, aria2c"
"$perf/perf_make_jobs" --served "$work/www" 10000 4096
chmod -R a+rX "$work/www"
start_nginx
for ((n = 0; n < 10000; n++)); do printf 'http://127.0.0.1:%s/f%07d.dat\n' "$port" "$n"; done >"$work/urls"
declare -A fetch_s xargs_s aria2_s
for count in 1000 10000; do
  d=() x=() a=()
  for round in 1 2 3; do
    x+=("$(peer_round $count xargs -P10 -n1 curl -s -f -O)")
    a+=("$(peer_round $count aria2c -q -j10 -i - --file-allocation=none --allow-overwrite=true \
             --auto-file-renaming=false)")
    d+=("$(daemon_round $count)")
  done
  fetch_s[$count]=$(median3 "${d[@]}")
  xargs_s[$count]=$(median3 "${x[@]}")
  aria2_s[$count]=$(median3 "${a[@]}")
  ratio=$(calc "${fetch_s[$count]} / ${xargs_s[$count]}")
  row "$count x 4 KiB from nginx, 10 at a time, StartOnFree and WatchJobPath on, median of 3" \
      "${fetch_s[$count]} s" "${xargs_s[$count]} s (xargs -P10 -n1 curl); aria2c -j10 ${aria2_s[$count]} s" \
      "$ratio" "<= 1.5" "$(verdict "$ratio <= 1.5")"
done
growth=$(calc "(${fetch_s[10000]} / 10000) / (${fetch_s[1000]} / 1000)")
row "Time per download at 10,000 / at 1,000" \
    "$(calc "${fetch_s[10000]} * 100" 0) / $(calc "${fetch_s[1000]} * 1000" 0) us" "" "$growth" \
    "<= 1.2" "$(verdict "$growth <= 1.2")"

note "drop of one job file to the downloader's start, idle daemon (300 drops)"
dir=$work/drop-daemon
start_daemon "$dir" "GetExec $perf/perf_stamp $dir/stamps %U"$'\n'"$both_on"
pid=$daemon_pid
wait_answering "$dir"
read -r drop_median drop_p99 < <("$perf/perf_drop_latency" "$dir/jobs" "$dir/stamps" 300)
stop_daemon "$dir" "$pid"
row "Drop of one job file to the downloader's start, idle daemon, median" "$drop_median ms" "" "" \
    "<= 20 ms" "$(verdict "$drop_median <= 20")"
row "Drop of one job file to the downloader's start, idle daemon, 99th percentile" "$drop_p99 ms" "" "" \
    "<= 100 ms" "$(verdict "$drop_p99 <= 100")"

# burst_daemon FOLDER CONFIG-LINES: a daemon whose jobs stay queued, with the
# queue's length written after every scan; sets $pid.
burst_daemon() {
  mkdir -p "$1/RexxHook" "$1/stage"
  cp "$repo/examples/hooks/after_scan_job.rexx" "$1/RexxHook/"
  "$perf/perf_make_jobs" "$1/stage" 100000
  start_daemon "$1" "$held_config"$'\nHookOnAfterScanJob after_scan_job.rexx\n'"$2"
  pid=$daemon_pid
  wait_answering "$1"
}
wait_length() {
  local deadline=$((SECONDS + 600))
  until [ "$(cat "$1/queue-length.txt" 2>/dev/null)" = "$2" ]; do
    [ $SECONDS -lt $deadline ] || { note "the daemon in $1 never queued $2 jobs"; exit 1; }
    sleep 0.005
  done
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
row "Burst of 100,000 job files moved in ($(calc "$t1 - $t0" 2) s; $move_off_s s unwatched), all queued after the last move" \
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
