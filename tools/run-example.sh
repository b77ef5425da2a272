#!/usr/bin/env bash
# Sets up the machine, builds QarvelD and runs it in the foreground on the
# example configuration in run/example, with one job file and one special job
# file waiting for it. Stop it with Ctrl-C; `build/example/client/QarvelCtl list`
# (with QARVEL_PIPE_DIR=run/example) talks to it meanwhile.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/setup.sh

cmake -S . -B build/example -DBUILD_TESTING=OFF >/dev/null
cmake --build build/example -j "$(nproc)"

run="$top/run/example"
mkdir -p "$run/jobs" "$run/special" "$run/data"
# A copy, not a link: the daemon finds its configuration next to its own file.
cp -f build/example/daemon/core/QarvelD "$run/QarvelD"
cp -f examples/QarvelD.cnf "$run/QarvelD.cnf"
cp -f examples/default.job "$run/default.job"
[ -f examples/QarvelD.confirm ] && cp -f examples/QarvelD.confirm "$run/QarvelD.confirm"

printf 'Hello from QarvelD\n' > "$run/data/hello.txt"
printf 'A second file, queued from a special job file\n' > "$run/data/second.txt"
# Written under another name and renamed, so the daemon never sees half a file.
cat > "$run/jobs/.example.tmp" <<JOB
User    example
URL     file://$run/data/hello.txt
Path    User
Confirm none
Action  none
Desc    The example job
JOB
mv -f "$run/jobs/.example.tmp" "$run/jobs/example.job"
printf 'file://%s/data/second.txt\n' "$run" > "$run/special/urls.txt"

export QARVEL_PIPE_DIR="$run"
echo "QarvelD runs in $run (log: $run/QarvelD.log); Ctrl-C stops it."
cd "$run"
exec ./QarvelD
