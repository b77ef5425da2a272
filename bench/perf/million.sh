# The million-job run: the daemon started on 100,000, 500,000 and 1,000,000
# job files, each intake timed from the start to the moment the
# HookOnAfterScanJob example script writes the whole count (the jobs stay
# queued: one slot, and its download never ends), against open and read of
# every file of the same folder (read_files); the two take turns round by
# round, after one read of each that warms the caches. The daemon's resident
# memory is read once the million is queued. Sourced by run.sh; `run.sh
# million` runs this section alone. run.sh runs it on two CPUs of those it is
# given.

million_started=$SECONDS
declare -A intake_s read_s
previous=0
for count in 100000 500000 1000000; do
  note "intake of $count job files, $rounds rounds"
  # One folder grows from one size to the next: the same files, more of them.
  "$perf/perf_make_jobs" "$work/million/jobs" $((count - previous)) "$previous"
  previous=$count
  "$floors/read_files" "$work/million/jobs" >/dev/null
  d=() r=()
  for ((round = 0; round <= rounds; round++)); do
    t0=$(now)
    "$floors/read_files" "$work/million/jobs" >/dev/null
    floor_s=$(calc "$(now) - $t0" 3)
    rm -f "$work/million/queue-length.txt"
    t0=$(now)
    counting_daemon "$work/million" "$held_config"
    "$perf/perf_wait" text "$work/million/queue-length.txt" "$count" 600 ||
      { note "the daemon did not queue $count jobs"; exit 1; }
    daemon_s=$(calc "$(now) - $t0" 3)
    if [ "$count" -eq 1000000 ]; then rss_million=$(rss_kib "$pid"); fi
    stop_daemon "$work/million" "$pid"
    # Round 0 warms the caches and the daemon's folders; it is not counted.
    if [ "$round" -gt 0 ]; then
      r+=("$floor_s")
      d+=("$daemon_s")
      note "  round $round: open + read $floor_s s, intake $daemon_s s"
    fi
  done
  intake_s[$count]=$(median "${d[@]}")
  read_s[$count]=$(median "${r[@]}")
done
for count in 100000 500000 1000000; do
  ratio=$(calc "${intake_s[$count]} / ${read_s[$count]}")
  row "Intake of $count job files at the start (\`run.sh million\`)" "${intake_s[$count]} s ($(calc "${intake_s[$count]} * 1000000 / $count" 2) us a file)" \
      "${read_s[$count]} s (open + read)" "$ratio" "<= 1.5" "$(verdict "$ratio <= 1.5")"
done
growth=$(calc "(${intake_s[1000000]} / 1000000) / (${intake_s[100000]} / 100000)")
row "Intake cost per file at 1,000,000 / at 100,000" "$(calc "${intake_s[1000000]}" 2) / $(calc "${intake_s[100000]} * 10" 2) us" "" \
    "$growth" "flat (<= 1.2)" "$(verdict "$growth <= 1.2")"
rss_empty=$(counting_base_kib)
row "Resident memory with 1,000,000 jobs queued" \
    "$(calc "$rss_million / 1024" 0) MiB ($(calc "($rss_million - $rss_empty) * 1024 / 1000000" 0) B a job over the same daemon empty)" \
    "" "" "<= 600 MiB" "$(verdict "$rss_million <= 614400")"
rm -rf "$work/million"
million_s=$((SECONDS - million_started))
row "The million-job run, on CPUs $(taskset -pc $$ | sed 's/.*: //') (job files made, taken in $((rounds + 1)) times at each size, removed)" \
    "$((million_s / 60)) min $((million_s % 60)) s" "" "" "< 10 min on 2 CPUs" \
    "$( [ "$cpu_count" -le 2 ] && verdict "$million_s < 600" || echo "not timed on 2 CPUs")"
