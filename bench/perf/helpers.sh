# The pieces every section of run.sh uses: the table's rows, arithmetic,
# the daemons it starts and asks, and what it reads of them in /proc.
# Sourced by run.sh and cpu_per_job.sh, which set $work, $perf, $floors,
# $daemon_binary, $ctl and the array pids (processes to end when the run
# ends, by end_started).

# Ends what the run started and is still running, then removes its folder;
# the scripts' EXIT trap. Only the shell's own unreaped jobs are ended: the
# number of one that has been waited for may be another process's by now
# (the downloads alone start hundreds of thousands, and numbers wrap).
end_started() {
  local running ended=()
  running=" $(jobs -p | tr '\n' ' ') "
  for pid in "${pids[@]}"; do
    [[ $running == *" $pid "* ]] && ended+=("$pid")
  done
  for pid in "${ended[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${ended[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

rows=()
# row FIGURE MEASURED FLOOR RATIO TARGET VERDICT
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
verdict() { awk "BEGIN { print (($1) ? \"met\" : \"**not met**\") }"; }
calc() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }
note() { echo "run.sh: $(date -u +%H:%M:%S) $*" >&2; }
now() { echo "$EPOCHREALTIME"; }
# The median of numbers (of an even count, the mean of the middle two).
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2 ? v[m] : (v[m] + v[m + 1]) / 2) }'
}

# first_cpus N LIST: the first N CPUs of a list as taskset gives it ("0-2,5").
first_cpus() {
  echo "$2" | tr ',' '\n' | awk -F- -v n="$1" '
    { for (c = $1; c <= ($2 == "" ? $1 : $2) && count < n; c++) list = list (count++ ? "," : "") c }
    END { print list }'
}

# A pause without starting a process: a read with a time-out on a pipe that
# never gets a line.
mkfifo "$work/nap"
exec {nap_fd}<>"$work/nap"
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }

# Median seconds of a hyperfine run of one command.
hyper_median() {
  local csv=$work/hyperfine.csv
  hyperfine -N --style none --warmup "$1" --runs "$2" --export-csv "$csv" "$3" >/dev/null 2>&1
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

# Resident set size of a process, and its peak since the last reset, in KiB.
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }

# User + system CPU of all threads of a process so far, the threads that
# have ended included, in microseconds (the kernel counts in clock ticks).
cpu_us() {
  awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d\n", ($12 + $13) * 1000000 / tick }' \
    "/proc/$1/stat"
}

# Run time of the threads of a process that are alive now, in nanoseconds
# (exact, for short windows in which no thread ends).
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

wait_answering() {
  local deadline=$((SECONDS + 60))
  until ask "$1" ping >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { note "the daemon in $1 never answered"; exit 1; }
    nap 0.05
  done
}

# wait_listed FOLDER COMMAND COUNT: waits until the daemon in FOLDER lists
# COUNT jobs in answer to the listing COMMAND (list-all, list-held).
wait_listed() {
  local deadline=$((SECONDS + 600))
  until [ "$(ask "$1" "$2" 2>/dev/null | tail -n 1)" = "Number of the tasks: $3." ]; do
    [ $SECONDS -lt $deadline ] || { note "the daemon in $1 never listed $3 jobs for $2"; exit 1; }
    nap 0.2
  done
}

stop_daemon() {
  ask "$1" stop >/dev/null 2>&1 || kill "$2" 2>/dev/null || true
  wait "$2" 2>/dev/null || true
}

# Jobs that stay queued without running: one slot, and its download never ends.
held_config=$'LimitProcess 1\nGetExec sleep 1000\nInterval 60\nLocalInterval 5'
both_on=$'StartOnFree 1\nWatchJobPath 1'

# start_held_jobs FOLDER COUNT [CONFIG-LINES]: a daemon with COUNT job files
# that stay queued; sets $dir and $pid once the first scan has taken them in.
start_held_jobs() {
  dir=$1
  mkdir -p "$dir"
  "$perf/perf_make_jobs" "$dir/jobs" "$2"
  start_daemon "$dir" "$held_config"$'\n'"${3:-}"
  pid=$daemon_pid
  wait_listed "$dir" list-all "$2"
}

# counting_daemon FOLDER CONFIG-LINES: a daemon that writes the queue's
# length to FOLDER/queue-length.txt after every scan (the example hook);
# sets $pid.
counting_daemon() {
  mkdir -p "$1/RexxHook"
  cp "$repo/examples/hooks/after_scan_job.rexx" "$1/RexxHook/"
  start_daemon "$1" "$2"$'\nHookOnAfterScanJob after_scan_job.rexx'
  pid=$daemon_pid
}

# The resident KiB of a counting daemon with its jobs held (held_config)
# and an empty queue, after its first scan: what a queued job's bytes are
# counted over, the interpreter state of the hook included.
counting_base_kib() {
  local dir=$work/counting-base
  counting_daemon "$dir" "$held_config"
  "$perf/perf_wait" text "$dir/queue-length.txt" 0 60 || { note "the daemon in $dir never scanned"; exit 1; }
  nap 2
  rss_kib "$pid"
  stop_daemon "$dir" "$pid"
  rm -rf "$dir"
}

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

# nginx serving $work/www/f.dat under every path on $port, in the foreground
# of its own process (its workers run as another user, so the folders must
# be readable).
start_nginx() {
  local conf=$work/nginx
  mkdir -p "$conf" "$work/www"
  chmod 755 "$work"
  head -c 4096 /dev/zero | tr '\0' q >"$work/www/f.dat"
  chmod -R a+rX "$work/www"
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
  server { listen 127.0.0.1:$port; root $work/www; location / { try_files /f.dat =404; } }
}
EOF
  nginx -c "$conf/nginx.conf" -p "$conf" 2>/dev/null &
  pids+=($!)
  local deadline=$((SECONDS + 20))
  until curl -sf -o /dev/null "http://127.0.0.1:$port/f0000000.dat"; do
    [ $SECONDS -lt $deadline ] || { note "nginx did not answer on $port"; exit 1; }
    nap 0.1
  done
}
