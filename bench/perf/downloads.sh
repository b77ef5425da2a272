# Downloads of 4 KiB from a local nginx, 10 at a time: the daemon (curl
# through GetExec, StartOnFree and WatchJobPath on) against
# `xargs -P10 -n1 curl` over the same URLs, the two taking turns round by
# round; and the daemon's own CPU per download. Sourced by run.sh.
#
# Both start from a process start with the whole work in place: xargs with
# the list of URLs on its input, the daemon with the job files in JobPath.
# The daemon's time runs from its start to the moment the last job file is
# gone (delivered, recorded and deleted); its CPU is the user and system
# time of all its threads (/proc/PID/stat, the ended threads included) over
# the same span, divided by the downloads. Both use the same curl and the
# same server, one 4 KiB file served under every name.

# Seconds for xargs with curl to fetch COUNT files into a fresh folder, in
# $round_s.
xargs_round() {
  local count=$1 out=$work/peer-out
  rm -rf "$out" && mkdir -p "$out"
  local t0
  t0=$(now)
  (cd "$out" && xargs -P10 -n1 curl -s -f -O <"$work/urls-$count" >/dev/null)
  round_s=$(calc "$(now) - $t0" 3)
  local fetched
  fetched=$(find "$out" -name '*.dat' | wc -l)
  [ "$fetched" -eq "$count" ] || { note "xargs fetched $fetched of $count files"; exit 1; }
  rm -rf "$out"
}

# Seconds and the daemon's CPU microseconds to fetch COUNT files, in
# $round_s and $round_cpu.
daemon_round() {
  local count=$1 dir=$work/fetch
  rm -rf "$dir" && mkdir -p "$dir/jobs"
  "$perf/perf_make_jobs" "$dir/jobs" "$count" 0 "http://127.0.0.1:$port"
  local t0
  t0=$(now)
  start_daemon "$dir" $'LimitProcess 10\nGetExec curl -s -f -o %F %U\nInterval 1\nLocalInterval 1\nBinLog QarvelD.hst\n'"$both_on"
  local pid=$daemon_pid
  "$perf/perf_wait" gone "$dir/jobs" 1800 || { note "the daemon in $dir did not finish"; exit 1; }
  round_s=$(calc "$(now) - $t0" 3)
  round_cpu=$(cpu_us "$pid")
  stop_daemon "$dir" "$pid"
  local fetched
  fetched=$(find "$dir/in" -name '*.dat' | wc -l)
  [ "$fetched" -eq "$count" ] || { note "the daemon fetched $fetched of $count files"; exit 1; }
  rm -rf "$dir"
}

download_counts=(1000 10000 100000)
note "downloads from a local nginx: the daemon and xargs with curl"
start_nginx
for count in "${download_counts[@]}"; do
  for ((n = 0; n < count; n++)); do printf 'http://127.0.0.1:%s/f%07d.dat\n' "$port" "$n"; done >"$work/urls-$count"
done
declare -A fetch_s xargs_s cpu_job_us
for count in "${download_counts[@]}"; do
  d=() x=() c=()
  count_rounds=$rounds
  [ "$count" -lt 100000 ] || count_rounds=$long_rounds
  for ((round = 1; round <= count_rounds; round++)); do
    xargs_round "$count"
    x+=("$round_s")
    daemon_round "$count"
    d+=("$round_s")
    c+=("$(calc "$round_cpu / $count" 1)")
    note "  $count downloads, round $round: xargs ${x[-1]} s, daemon ${d[-1]} s, ${c[-1]} us CPU per job"
  done
  fetch_s[$count]=$(median "${d[@]}")
  xargs_s[$count]=$(median "${x[@]}")
  cpu_job_us[$count]=$(median "${c[@]}")
  ratio=$(calc "${fetch_s[$count]} / ${xargs_s[$count]}")
  row "$count downloads of 4 KiB, 10 at a time, StartOnFree and WatchJobPath on, median of $count_rounds (\`run.sh downloads\`)" \
      "${fetch_s[$count]} s" "${xargs_s[$count]} s (xargs -P10 -n1 curl)" "$ratio" "<= 1.02" \
      "$(verdict "$ratio <= 1.02")"
done
for count in "${download_counts[@]}"; do
  row "The daemon's own CPU per download, $count downloads (user + system, all threads)" \
      "${cpu_job_us[$count]} us" "" "" "<= 150 us" "$(verdict "${cpu_job_us[$count]} <= 150")"
done
