# The running daemon's pace: Ping over the control pipe against a bare
# socket server (new connection each, median, after a warm-up), the CPU it
# spends idle with 10,000 jobs queued (run time of its threads over 60 s
# that hold one scan cycle and twelve queue passes), and the scheduling pace
# of 1,000 jobs of /bin/true. Sourced by run.sh.

note "idle daemon, empty queue: Ping"
start_daemon "$work/ping-daemon" "$held_config"
pid=$daemon_pid
wait_answering "$work/ping-daemon"
"$floors/socket_server" "$work/ping.sock" &
pids+=($!)
ping_floor_pid=$!
until [ -S "$work/ping.sock" ]; do nap 0.01; done
p=() f=()
for ((round = 1; round <= rounds; round++)); do
  p+=("$(requests "$work/ping-daemon/QarvelD.Control.Pipe" 3000 0x01 0 0 | awk '{ print $2 }')")
  f+=("$(requests "$work/ping.sock" 3000 0x01 0 0 | awk '{ print $2 }')")
done
stop_daemon "$work/ping-daemon" "$pid"
kill "$ping_floor_pid" 2>/dev/null || true
ping_us=$(median "${p[@]}")
ping_floor=$(median "${f[@]}")
ratio=$(calc "$ping_us / $ping_floor")
row "Control pipe Ping, new connection each, median (\`run.sh daemon\`)" "$ping_us us" "$ping_floor us (bare socket server)" \
    "$ratio" "<= 1.5" "$(verdict "$ratio <= 1.5")"

note "10,000 queued jobs: idle CPU (60 s)"
start_held_jobs "$work/idle-cpu" 10000
nap 1
cpu_before=$(cpu_ns "$pid")
sleep 60
cpu_ms=$(calc "($(cpu_ns "$pid") - $cpu_before) / 1000000" 1)
row "CPU while idle over 60 s, 10,000 jobs, Interval 60, LocalInterval 5" "$cpu_ms ms" "" "" "<= 50 ms" \
    "$(verdict "$cpu_ms <= 50")"
stop_daemon "$dir" "$pid"
rm -rf "$dir"

note "scheduling pace: 1,000 jobs of /bin/true, LimitProcess 50, LocalInterval 1"
dir=$work/pace-daemon
mkdir -p "$dir"
"$perf/perf_make_jobs" "$dir/jobs" 1000
start_daemon "$dir" $'LimitProcess 50\nGetExec /bin/true\nInterval 60\nLocalInterval 1'
pid=$daemon_pid
shopt -s nullglob
# From the end of the second pass's exited pass (the first 50 jobs finished)
# to the end of the last one: 950 jobs in 19 passes at the design's pace.
started_at="" last=""
deadline=$((SECONDS + 300))
while [ $SECONDS -lt $deadline ]; do
  files=("$dir"/jobs/*.job)
  left=${#files[@]}
  if [ -z "$started_at" ] && [ "$left" -le 950 ]; then started_at=$EPOCHREALTIME; fi
  if [ "$left" -eq 0 ]; then
    last=$EPOCHREALTIME
    break
  fi
  nap 0.005
done
shopt -u nullglob
stop_daemon "$dir" "$pid"
if [ -z "$last" ]; then
  row "Scheduling pace, 1,000 jobs" "did not finish" "50 jobs/s" "" ">= 0.95" "**not met**"
else
  pace=$(calc "950 / ($last - $started_at)" 1)
  ratio=$(calc "$pace / 50")
  row "Scheduling pace, 1,000 jobs of /bin/true, LimitProcess 50, LocalInterval 1" "$pace jobs/s" \
      "50 jobs/s (LimitProcess per pass)" "$ratio" ">= 0.95" "$(verdict "$ratio >= 0.95")"
fi
rm -rf "$dir"
