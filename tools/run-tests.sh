#!/usr/bin/env bash
# Sets up the machine and runs the whole test suite in both build
# configurations: English with the history file, and Russian without it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/setup.sh

jobs="$(nproc)"
status=0
run_config() {
  local name="$1"; shift
  echo "== build $name"
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/$name" -j "$jobs"
  echo "== test $name"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs" || status=1
}

run_config english-binlog -DQARVEL_LANGUAGE=English -DQARVEL_BINLOG=ON
run_config russian-nobinlog -DQARVEL_LANGUAGE=Russian -DQARVEL_BINLOG=OFF
exit $status
