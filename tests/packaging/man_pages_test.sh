#!/usr/bin/env bash
# The manual pages render with man without a single warning (groff -ww), and
# each has the sections an administrator looks for.
# Usage: man_pages_test.sh PAGE...
set -u

if ! command -v man >/dev/null 2>&1; then
  echo "SKIP: man is not installed (Debian packages man-db and groff-base)"
  exit 77
fi

status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAIL: $page renders with warnings:"
    echo "$warnings"
    status=1
  fi
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    if ! grep -q "^$section\$" <<<"$text"; then
      echo "FAIL: $page has no $section section"
      status=1
    fi
  done
done
exit $status
