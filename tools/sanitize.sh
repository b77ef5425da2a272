#!/usr/bin/env bash
# Builds the daemon with AddressSanitizer and UndefinedBehaviorSanitizer
# (build/asan) and with ThreadSanitizer (build/tsan), and runs the unit,
# process and end-to-end suites in each.
#
#   tools/sanitize.sh [asan|tsan]...      (both by default)
#
# SANITIZE_BUILD_ROOT puts the build folders elsewhere (default: build);
# SANITIZE_JOBS sets the parallel build and test jobs (default: nproc);
# SANITIZE_LINE_TABLES=ON keeps only file and line debug information, which
# builds faster and still names the lines of a report.
# SANITIZE_WEB=OFF leaves QarvelWeb out of the build (default: ON).
# Exit status 1 when a suite failed under a sanitizer.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
root="${SANITIZE_BUILD_ROOT:-$top/build}"
jobs="${SANITIZE_JOBS:-$(nproc)}"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

# A finding fails its test instead of scrolling past.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) sanitizer=address ;;
    tsan) sanitizer=thread ;;
    *) echo "unknown sanitizer build: $kind" >&2; exit 2 ;;
  esac
  build="$root/$kind"
  echo "== build $kind"
  start=$(date +%s)
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQARVEL_SANITIZE="$sanitizer" -DQARVEL_WEB="${SANITIZE_WEB:-ON}" \
    -DQARVEL_LINE_TABLES="${SANITIZE_LINE_TABLES:-OFF}" >/dev/null
  cmake --build "$build" -j "$jobs"
  built=$(date +%s)
  echo "== test $kind"
  ctest --test-dir "$build" -L 'unit|process|e2e' --output-on-failure -j "$jobs" || status=1
  echo "== $kind: build $((built - start))s, tests $(($(date +%s) - built))s"
done
exit $status
