#!/usr/bin/env bash
# The benchmark driver's own logic, in seconds and without a build: its
# arguments, its sections, the medians and verdicts of its rows, and the
# publishing of a table into RESULTS.md and the README (between markers,
# the rest of each file untouched, the same table twice giving the same file).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Wrong arguments are refused before anything is built.
for args in "--rounds 0" "--rounds x" "--long-rounds -1" "nosuchsection" "--cores"; do
  # shellcheck disable=SC2086
  "$here/run.sh" --build "$work/never-built" $args >/dev/null 2>&1
  [ $? -eq 2 ] || fail "run.sh $args did not end with 2"
  [ ! -e "$work/never-built" ] || fail "run.sh $args configured a build"
done

# Every section the driver names has its file, and every script parses.
defaults=$(sed -n 's/^default_sections=(\(.*\))$/\1/p' "$here/run.sh")
others=$(sed -n 's/^all_sections=("${default_sections\[@\]}" \(.*\))$/\1/p' "$here/run.sh")
[ -n "$defaults" ] && [ -n "$others" ] || fail "run.sh names no sections"
sections="$defaults $others"
for section in $sections; do
  [ -f "$here/$section.sh" ] || fail "section $section has no $section.sh"
done
for script in "$here"/*.sh; do bash -n "$script" || fail "$script does not parse"; done

# The arithmetic of the rows.
# shellcheck source=bench/perf/helpers.sh
source "$here/helpers.sh"
check() { [ "$2" = "$3" ] || fail "$1: want [$3], got [$2]"; }
check "median of three" "$(median 3 1 2)" 2
check "median of four" "$(median 4 1 3 2)" 2.5
check "median of one" "$(median 0.75)" 0.75
check "median sorts numbers, not text" "$(median 10 9 100)" 10
check "a bound met" "$(verdict "1.02 <= 1.02")" met
check "a bound not met" "$(verdict "1.03 <= 1.02")" "**not met**"
check "a ratio" "$(calc "3 / 2")" 1.50
check "two CPUs of a range" "$(first_cpus 2 12-14)" 12,13
check "two CPUs of a list" "$(first_cpus 2 3,7-9)" 3,7
check "one CPU" "$(first_cpus 2 5)" 5
row "A figure" "1 s" "2 s (peer)" 0.50 "<= 1" met
check "a row" "${rows[0]}" "| A figure | 1 s | 2 s (peer) | 0.50 | <= 1 | met |"

# Publishing.
marker=$(sed -n "s/^marker='\(.*\)'$/\1/p" "$here/publish.sh")
end_marker=$(sed -n "s/^end_marker='\(.*\)'$/\1/p" "$here/publish.sh")
grep -qxF "$marker" "$here/RESULTS.md" || fail "RESULTS.md has no marker line"
grep -qxF "$marker" "$here/../../README.md" || fail "the README has no marker line"
grep -qxF "$end_marker" "$here/../../README.md" || fail "the README has no end marker line"
printf '%s\n' "# Results" "intro" "$marker" "" "old table" >"$work/RESULTS.md"
printf '%s\n' "# Read me" "$marker" "old" "$end_marker" "" "## Tests" "text" >"$work/README.md"
printf '%s\n' "Measured today." "" "| a | b |" >"$work/table.md"
"$here/publish.sh" "$work/table.md" "$work/RESULTS.md" "$work/README.md" || fail "publish.sh failed"
check "RESULTS.md" "$(cat "$work/RESULTS.md")" "$(printf '%s\n' "# Results" "intro" "$marker" "" "Measured today." "" "| a | b |" "")"
check "README" "$(cat "$work/README.md")" \
      "$(printf '%s\n' "# Read me" "$marker" "" "Measured today." "" "| a | b |" "" "$end_marker" "" "## Tests" "text")"
cp "$work/README.md" "$work/README.once"
"$here/publish.sh" "$work/table.md" "$work/README.md"
cmp -s "$work/README.md" "$work/README.once" || fail "a second publishing changed the README"
printf 'no marker\n' >"$work/plain.md"
if "$here/publish.sh" "$work/table.md" "$work/README.md" "$work/plain.md" 2>/dev/null; then
  fail "publish.sh took a file without a marker"
fi
cmp -s "$work/README.md" "$work/README.once" || fail "a refused publishing changed the README"

exit $status
