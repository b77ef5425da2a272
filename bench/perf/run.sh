#!/usr/bin/env bash
# Measures the daemon's performance figures beside their peers and floors,
# all in one run on this machine, each peer in the same rounds as the daemon
# (the two taking turns), and prints them as a Markdown table.
#
#   bench/perf/run.sh [--cores LIST] [--rounds N] [--long-rounds N] [--build DIR] [SECTION...]
#
# --cores   the CPUs to run on, as taskset takes them ("12,13"); the whole
#           run (daemon, peers, server, floors) is pinned to them. Default:
#           the CPUs this shell may use.
# --rounds  rounds of every figure that is repeated (median over rounds);
#           default 3.
# --long-rounds  rounds of the 100,000 downloads, about ten minutes a round
#           for the two tools together; default 1.
# --build   a Release build folder, configured when it is empty; default
#           build-perf beside the sources.
#
# SECTIONs: downloads, pickup, queue, scan, million (the figures of the
# targets, run when none is named), and arrival, hooks, daemon, viewer (the
# earlier figures, run when named). `million` alone is the million-job run:
# 1,000,000 job files taken in, against open and read of the same files.
#
# A run without SECTIONs writes bench/perf/RESULTS.md (machine, cores, date,
# the table) and puts the table into the README; a run of named sections
# writes BUILD_DIR/perf-results.md only. Needs hyperfine, awk, Google
# Benchmark, curl, nginx and od (tools/setup.sh installs them).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$repo/build-perf
cores=""
rounds=3
long_rounds=1
sections=()
# The figures of the targets, in the table's order; then the earlier ones,
# run when they are named.
default_sections=(downloads pickup queue scan million)
all_sections=("${default_sections[@]}" arrival hooks daemon viewer)
usage() {
  echo "usage: run.sh [--cores LIST] [--rounds N] [--long-rounds N] [--build DIR] [SECTION...]" >&2
  echo "sections: ${all_sections[*]}" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --cores | --rounds | --long-rounds | --build) [ $# -ge 2 ] || usage ;;&
    --cores) cores=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --long-rounds) long_rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) [[ " ${all_sections[*]} " == *" $1 "* ]] || usage; sections+=("$1"); shift ;;
  esac
done
for number in "$rounds" "$long_rounds"; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --rounds and --long-rounds take a number" >&2; exit 2; }
done
want() {
  if [ ${#sections[@]} -eq 0 ]; then
    [[ " ${default_sections[*]} " == *" $1 "* ]]
  else
    [[ " ${sections[*]} " == *" $1 "* ]]
  fi
}

# The run goes on under taskset, once: everything it starts inherits the CPUs.
if [ -n "$cores" ] && [ "${QARVEL_PERF_PINNED:-}" != "$cores" ]; then
  args=(--rounds "$rounds" --long-rounds "$long_rounds" --build "$build" "${sections[@]}")
  exec env QARVEL_PERF_PINNED="$cores" taskset -c "$cores" "$0" --cores "$cores" "${args[@]}"
fi
cores=$(taskset -pc $$ | sed 's/.*: //')
cpu_count=$(nproc)
started=$SECONDS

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
         perf_make_jobs perf_make_history bench_rexx_hook_memory perf_stamp perf_drop_latency perf_wait)
cmake --build "$build" -j"$cpu_count" --target "${targets[@]}" >/dev/null

floors=$build/bench/floors
perf=$build/bench/perf
daemon_binary=$build/daemon/core/QarvelD
ctl=$build/client/QarvelCtl
annalyx=$build/viewer/Annalyx

work=$(mktemp -d "${TMPDIR:-/tmp}/qarvel-perf-XXXXXX")
pids=()
# shellcheck source=bench/perf/helpers.sh
source "$repo/bench/perf/helpers.sh"
trap end_started EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the sections ------------------------------------------------------------------

for section in "${all_sections[@]}"; do
  want "$section" || continue
  section_started=$SECONDS
  # The million-job run is the one for a machine of two CPUs: it runs on
  # two of those given.
  if [ "$section" = million ] && [ "$cpu_count" -gt 2 ]; then
    taskset -pc "$(first_cpus 2 "$cores")" $$ >/dev/null
    cpu_count=2
  fi
  # shellcheck disable=SC1090
  source "$repo/bench/perf/$section.sh"
  taskset -pc "$cores" $$ >/dev/null
  cpu_count=$(nproc)
  note "$section took $((SECONDS - section_started)) s"
done

# --- the table ---------------------------------------------------------------------

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
table() {
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') at commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)," \
       "pinned to CPUs $cores ($cpu_count of $(getconf _NPROCESSORS_ONLN); the million-job run on two of them)," \
       "rounds: $rounds ($long_rounds of the 100,000 downloads);" \
       "$(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1)," \
       "$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
       "$(uname -sr); load average $load_before at the start, $load_after at the end;" \
       "the whole run took $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s."
  echo
  echo "| Figure | Measured | Peer or floor (same rounds) | Ratio | Target | Result |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
}
table | tee "$build/perf-results.md"
if [ ${#sections[@]} -eq 0 ]; then
  "$repo/bench/perf/publish.sh" "$build/perf-results.md"
fi
