# The queue's size: the daemon's resident memory idle and with 100,000 jobs
# queued (they stay queued: one slot, and its download never ends; the bytes
# per job are counted over the same daemon with an empty queue), and the
# listings of those 100,000 jobs over the control pipe against the same bytes
# from a bare socket server (socket_client: a new connection per request,
# the whole answer read; the daemon and the floor take turns, four times a
# round). The JSON listing's peak memory is the daemon's peak resident size
# during one listing (VmHWM after a reset) less its size before, the largest
# of the rounds. Sourced by run.sh.

note "idle daemon, empty queue: resident memory"
start_daemon "$work/idle" "$held_config"
pid=$daemon_pid
wait_answering "$work/idle"
nap 2
rss_idle=$(rss_kib "$pid")
stop_daemon "$work/idle" "$pid"
row "Resident memory, idle, empty queue (\`run.sh queue\`)" "$(calc "$rss_idle / 1024") MiB" "" "" "<= 4 MiB" \
    "$(verdict "$rss_idle <= 4096")"

note "100,000 queued jobs: memory and the listings, $rounds rounds"
rss_base=$(counting_base_kib)
dir=$work/queued
"$perf/perf_make_jobs" "$dir/jobs" 100000
counting_daemon "$dir" "$held_config"
"$perf/perf_wait" text "$dir/queue-length.txt" 100000 600 || { note "the daemon in $dir never queued its jobs"; exit 1; }
nap 2
rss_queued=$(rss_kib "$pid")
per_job=$(calc "($rss_queued - $rss_base) * 1024 / 100000" 0)
row "Resident memory per queued job, at 100,000 jobs" "$per_job B ($(calc "$rss_queued / 1024" 1) MiB in all)" "" "" \
    "<= 512 B" "$(verdict "$per_job <= 512")"

# listing_figures NAME OPTION COMMAND GROUP TARGET: a row for one listing.
# Each round: its peak memory, then four turns of five requests to the
# daemon and five to the floor (the median of each batch is kept).
listing_figures() {
  local name=$1 option=$2 command=$3 group=$4 target=$5
  local socket=$dir/QarvelD.Control.Pipe answer bytes daemon_r=() floor_r=() peak_r=() server=""
  for ((round = 1; round <= rounds; round++)); do
    local before
    before=$(rss_kib "$pid")
    reset_peak "$pid"
    answer=$("$floors/socket_client" "$socket" 1 "$option" "$command" "$group")
    peak_r+=("$(($(peak_kib "$pid") - before))")
    bytes=$(echo "$answer" | awk '{ print $6 }')
    if [ -z "$server" ]; then
      "$floors/socket_server" "$work/list.sock" "$bytes" &
      server=$!
      pids+=("$server")
      until [ -S "$work/list.sock" ]; do nap 0.01; done
      "$floors/socket_client" "$work/list.sock" 2 "$option" "$command" "$group" >/dev/null
    fi
    for turn in 1 2 3 4; do
      daemon_r+=("$("$floors/socket_client" "$socket" 5 "$option" "$command" "$group" | awk '{ print $2 }')")
      floor_r+=("$("$floors/socket_client" "$work/list.sock" 5 "$option" "$command" "$group" | awk '{ print $2 }')")
    done
  done
  kill "$server" && wait "$server" 2>/dev/null || true
  rm -f "$work/list.sock"
  local daemon_us floor_us ratio
  daemon_us=$(median "${daemon_r[@]}")
  floor_us=$(median "${floor_r[@]}")
  ratio=$(calc "$daemon_us / $floor_us")
  row "$name of 100,000 jobs, whole answer ($bytes bytes)" "$(calc "$daemon_us / 1000") ms" \
      "$(calc "$floor_us / 1000") ms (same bytes, bare socket server)" "$ratio" "<= $target" "$(verdict "$ratio <= $target")"
  # The largest: memory kept from an earlier listing can hide a later one's.
  listing_peak_kib=$(printf '%s\n' "${peak_r[@]}" | sort -n | tail -n 1)
  listing_bytes=$bytes
}
listing_figures "\`list --json\`" 0 0x80 0x04 3
peak_ratio=$(calc "$listing_peak_kib * 1024 / $listing_bytes")
row "\`list --json\` of 100,000 jobs, peak memory over the daemon's size before it" \
    "$(calc "$listing_peak_kib / 1024" 1) MiB" "$(calc "$listing_bytes / 1048576" 1) MiB (the answer)" "$peak_ratio" \
    "<= 2" "$(verdict "$peak_ratio <= 2")"
listing_figures "Plain listing (\`list\`)" 0 0x80 0x08 3
stop_daemon "$dir" "$pid"
rm -rf "$dir"
