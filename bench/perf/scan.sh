# Scan cycles over job files that are all queued, in-process (perf_queue: the
# directory part of a scan cycle as the main thread runs it, under
# QueueMutex), against readdir of the same kind of folder (list_dir, whose
# process start, the floor run on an empty folder, is taken off); the two
# take turns round by round. Also the lines of a special job file and the
# start of one downloader. Sourced by run.sh.

note "scan cycles over queued job files, $rounds rounds"
for n in 10000 100000; do
  "$perf/perf_make_jobs" "$work/jobs$n" "$n"
done
mkdir -p "$work/empty"
declare -A scan_ms list_ms
declare -A scan_r list_r
for ((round = 1; round <= rounds; round++)); do
  start_floor=$(hyper_median 3 20 "$floors/list_dir $work/empty")
  for n in 10000 100000; do
    list_r[$n]+=" $(calc "($(hyper_median 3 20 "$floors/list_dir $work/jobs$n") - $start_floor) * 1000" 3)"
  done
  while read -r n ms; do scan_r[$n]+=" $ms"; done < <(
    "$perf/perf_queue" --benchmark_filter='BM_ScanQueued/' --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
      awk -F, '$1 ~ /BM_ScanQueued\// { name = $1; gsub(/"/, "", name); sub(/.*\//, "", name); print name, $3 }')
done
for n in 10000 100000; do
  # shellcheck disable=SC2086
  list_ms[$n]=$(median ${list_r[$n]})
  # shellcheck disable=SC2086
  scan_ms[$n]=$(calc "$(median ${scan_r[$n]})" 2)
  ratio=$(calc "${scan_ms[$n]} / ${list_ms[$n]}")
  target=2
  [ "$n" -eq 100000 ] && target=1.5
  row "Scan cycle, $n job files all queued (\`run.sh scan\`)" "${scan_ms[$n]} ms" "$(calc "${list_ms[$n]}" 2) ms (readdir)" \
      "$ratio" "<= $target" "$(verdict "$ratio <= $target")"
done
growth=$(calc "(${scan_ms[100000]} / 100000) / (${scan_ms[10000]} / 10000)")
row "Scan cycle growth, per file at 100,000 / at 10,000" \
    "$(calc "${scan_ms[100000]} * 10" 0) / $(calc "${scan_ms[10000]} * 100" 0) ns" "" "$growth" \
    "linear (<= 1.5)" "$(verdict "$growth <= 1.5")"
rm -rf "$work/jobs10000" "$work/jobs100000"

note "splitting a special job file"
declare -A lines_ms
for n in 10000 100000; do
  lines_ms[$n]=$(calc "$(bench_median "$perf/perf_queue" "BM_SpecialFileLines/$n\$" "$rounds")" 3)
done
growth=$(calc "(${lines_ms[100000]} / 100000) / (${lines_ms[10000]} / 10000)")
row "Lines of a special job file of 100,000 URLs, growth per line at 100,000 / at 10,000" \
    "${lines_ms[100000]} ms / $(calc "${lines_ms[10000]} * 10" 3) ms" "" "$growth" \
    "linear (<= 1.5)" "$(verdict "$growth <= 1.5")"

note "starting and reaping a downloader"
spawn_floor=$("$floors/spawn_true" 3000)
spawn_us=$(calc "$(bench_median "$perf/perf_queue" 'BM_SpawnWithQueue/100000' "$rounds")" 1)
ratio=$(calc "$spawn_us / $spawn_floor")
row "Start and reap one downloader, 100,000 jobs queued" "$spawn_us us" "$spawn_floor us (posix_spawn /bin/true)" \
    "$ratio" "<= 1.5" "$(verdict "$ratio <= 1.5")"
