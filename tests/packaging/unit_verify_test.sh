#!/usr/bin/env bash
# systemd accepts the service unit: systemd-analyze verify, offline, on the
# unit as the build configured it, with ExecStart naming the program just built.
# Usage: unit_verify_test.sh UNIT_TEMPLATE PROGRAM [PROPERTY...]
# The properties (lines the unit must hold) default to the daemon's.
set -u
template="$1"
daemon="$2"
shift 2
unit=$(basename "$template" .in)

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed (Debian package systemd)"
  exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed -E "s|@QARVEL_[A-Z]+_PATH@|$daemon|" "$template" > "$dir/$unit"
if grep -n '@[A-Z_]*@' "$dir/$unit"; then
  echo "FAIL: the unit still holds placeholders"
  exit 1
fi

# Other units of this machine may draw complaints of their own; only what is
# said about ours counts. The manual pages are checked once installed.
output=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$dir/$unit" 2>&1)
rc=$?
ours=$(grep -i 'qarvel' <<<"$output")
if [ $rc -ne 0 ] || [ -n "$ours" ]; then
  echo "FAIL: systemd-analyze verify (exit $rc):"
  echo "$output"
  exit 1
fi

# The properties the service depends on, as systemd reads them.
properties=("$@")
[ ${#properties[@]} -gt 0 ] || properties=(Type=notify "ExecReload=/bin/kill -HUP \$MAINPID" User=qarvel KillSignal=SIGTERM KillMode=mixed \
                Restart=on-failure RuntimeDirectory=qarvel Environment=QARVEL_PIPE_DIR=/run/qarvel \
                StateDirectory=qarvel UMask=0027)
for expected in "${properties[@]}"; do
  if ! grep -qx "$expected" "$dir/$unit"; then
    echo "FAIL: the unit lacks $expected"
    exit 1
  fi
done
echo "ok: $dir/$unit"
