#!/usr/bin/env bash
# Publishes the table of a whole run (no sections named): it replaces what follows
# the marker line in bench/perf/RESULTS.md and what lies between the two
# marker lines of the README's performance section (or of the FILEs given).
#
#   bench/perf/publish.sh TABLE-FILE [FILE...]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
table=$1
marker='<!-- Figures of the latest whole run, written by bench/perf/run.sh. -->'
end_marker='<!-- End of the figures. -->'

# replace FILE: FILE with the table in place of what stands between the
# marker and the end marker (or the end of the file when it has none).
replace() {
  local file=$1
  awk -v marker="$marker" -v end_marker="$end_marker" -v table="$table" '
    $0 == marker { print; print ""; while ((getline line < table) > 0) print line; print ""; skipping = 1; next }
    skipping && $0 == end_marker { skipping = 0 }
    !skipping { print }' "$file" >"$file.new"
  mv "$file.new" "$file"
}
files=("${@:2}")
[ ${#files[@]} -gt 0 ] || files=("$repo/bench/perf/RESULTS.md" "$repo/README.md")
for file in "${files[@]}"; do grep -qxF "$marker" "$file" || { echo "publish.sh: $file has no marker line" >&2; exit 1; }; done
for file in "${files[@]}"; do replace "$file"; done
