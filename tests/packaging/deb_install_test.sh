#!/usr/bin/env bash
# The Debian package, end to end on this machine: build it with CPack, install
# it with dpkg, check that every file is where the layout puts it, run the
# installed daemon as the user qarvel on the installed configuration until it
# has downloaded one job with the real curl, stop it with SIGTERM, then remove
# and purge the package and check that nothing of it is left.
#
# Needs root; skips otherwise. Safe to repeat: a package left by an earlier,
# interrupted run of this test is purged first; a qarvel package installed by
# someone else makes the test skip rather than touch it.
# Usage: deb_install_test.sh CPACK_CONFIG
set -u
cpack_config="$1"
marker=/var/tmp/qarvel-packaging-test.installed

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && { echo "--- $log"; cat "$log"; }; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb cpack setpriv flock curl; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

# One run at a time on this machine: both builds run this test, and an
# operator may run it by hand meanwhile.
exec 9>/var/tmp/qarvel-packaging-test.lock
flock -w 200 9 || fail "another run of this test holds its lock"

# dpkg refuses to work while another package operation (apt-get) runs: wait
# for it rather than fail.
dpkg_run() {
  local out deadline=$((SECONDS + 300))
  while :; do
    out=$(dpkg "$@" 2>&1) && return 0
    grep -q 'lock' <<<"$out" && [ $SECONDS -lt $deadline ] || { echo "$out"; return 1; }
    sleep 1
  done
}

known() { dpkg-query -W -f='${Status}' qarvel 2>/dev/null | grep -qv 'not-installed'; }
if known; then
  [ -f "$marker" ] || skip "a qarvel package that this test did not install is on this machine"
  dpkg_run -P qarvel >/dev/null || fail "cannot purge the package left by an earlier run"
fi

work=$(mktemp -d)
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -KILL "$daemon_pid" 2>/dev/null
    wait "$daemon_pid" 2>/dev/null
  fi
  if known && [ -f "$marker" ]; then dpkg_run -P qarvel >/dev/null 2>&1; fi
  rm -f "$marker"
  rm -rf "$work"
}
trap cleanup EXIT

# Polls for a condition instead of sleeping a fixed time.
wait_for() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# --- the package ----------------------------------------------------------------

cpack -G DEB --config "$cpack_config" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not build the package"; }
deb=$(ls "$work"/pkg/qarvel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no qarvel_*.deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qarvel ] || fail "package name is '$(field Package)'"
[[ "$(field Depends)" == *libregina3* ]] || fail "Depends lacks libregina3: $(field Depends)"
[[ "$(field Depends)" == *adduser* ]] || fail "Depends lacks adduser: $(field Depends)"
[ "$(field Recommends)" = "curl | wget" ] || fail "Recommends is '$(field Recommends)'"
control=$(dpkg-deb -I "$deb")
for script in postinst prerm postrm conffiles; do
  grep -q " $script" <<<"$control" || fail "the package has no $script"
done

touch "$marker"
dpkg_run -i "$deb" >"$work/dpkg-i.log" 2>&1 || { cat "$work/dpkg-i.log"; fail "dpkg -i failed"; }

# --- the installed layout --------------------------------------------------------

daemon=/usr/lib/qarvel/QarvelD
[ -x "$daemon" ] && [ ! -L "$daemon" ] || fail "$daemon is not an executable file of its own"
for pair in QarvelD.cnf=/etc/qarvel/QarvelD.cnf QarvelD.confirm=/etc/qarvel/QarvelD.confirm \
            QarvelD.log=/var/log/qarvel/QarvelD.log; do
  link="/usr/lib/qarvel/${pair%%=*}"
  [ "$(readlink "$link")" = "${pair#*=}" ] || fail "$link does not link to ${pair#*=}"
done
for file in /usr/bin/Annalyx /etc/qarvel/QarvelD.cnf /etc/qarvel/QarvelD.confirm \
            /etc/qarvel/default.job /usr/lib/systemd/system/qarvel.service; do
  [ -f "$file" ] || fail "$file is not installed"
done
# Manual pages and documentation are checked in the package itself: some
# machines tell dpkg to leave /usr/share/man and /usr/share/doc out.
contents=$(dpkg-deb -c "$deb")
for file in /usr/share/man/man8/QarvelD.8.gz /usr/share/man/man1/Annalyx.1.gz \
            /usr/share/man/man1/QarvelCtl.1.gz /usr/share/doc/qarvel/README.md \
            /usr/share/doc/qarvel/index.md /usr/share/doc/qarvel/examples/QarvelD.cnf; do
  grep -q " \.$file\$" <<<"$contents" || fail "the package lacks $file"
done
[ -d /etc/qarvel/hooks ] || fail "/etc/qarvel/hooks is not installed"
conffiles=$(dpkg-query -W -f='${Conffiles}' qarvel)
for file in /etc/qarvel/QarvelD.cnf /etc/qarvel/QarvelD.confirm /etc/qarvel/default.job; do
  grep -q "$file" <<<"$conffiles" || fail "$file is not a conffile"
done
grep -qx "ExecStart=$daemon" /usr/lib/systemd/system/qarvel.service ||
  fail "the installed unit does not start $daemon"

uid=$(id -u qarvel 2>/dev/null) || fail "postinst made no user qarvel"
[ "$uid" -lt 1000 ] || fail "qarvel is not a system user (uid $uid)"
for dir in /var/log/qarvel /var/lib/qarvel /var/spool/qarvel/jobs /var/spool/qarvel/special \
           /var/spool/qarvel/incoming /var/spool/qarvel/home; do
  [ "$(stat -c %U:%G "$dir" 2>/dev/null)" = qarvel:qarvel ] || fail "$dir is not owned by qarvel"
done

if command -v systemd-analyze >/dev/null 2>&1; then
  verify=$(systemd-analyze verify /usr/lib/systemd/system/qarvel.service 2>&1 | grep -i qarvel)
  [ -z "$verify" ] || fail "systemd-analyze verify of the installed unit: $verify"
fi

banner=$("$daemon" --version)
[ $? -eq 255 ] || fail "QarvelD --version did not exit with 255"
[[ "$banner" == *"Qarvel Version: "* ]] || fail "no version banner: $banner"

# --- the installed daemon runs -------------------------------------------------

# The daemon runs as qarvel, as the service runs it, on the installed
# configuration found through the links beside it; only the socket lies in a
# directory of the test's own. The job is in place before the start, so the
# first scan takes it in.
mkdir -p "$work/www" "$work/run"
chmod 0755 "$work" "$work/www"
chown qarvel:qarvel "$work/run"
chmod 0700 "$work/run"
payload="installed daemon $$ $RANDOM"
printf '%s\n' "$payload" > "$work/www/fetched.txt"
chmod 0644 "$work/www/fetched.txt"
jobs=/var/spool/qarvel/jobs
printf 'User\tpkgtest\r\nURL\tfile://%s/www/fetched.txt\r\nPath\tnone\r\n' "$work" > "$jobs/.pkgtest.tmp"
mv "$jobs/.pkgtest.tmp" "$jobs/pkgtest.job"

log=/var/log/qarvel/QarvelD.log
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin QARVEL_PIPE_DIR="$work/run" COMSPEC=/bin/sh \
  setpriv --reuid=qarvel --regid=qarvel --init-groups -- "$daemon" >"$work/daemon.out" 2>&1 &
daemon_pid=$!

fetched=/var/spool/qarvel/incoming/fetched.txt
downloaded() { [ "$(cat "$fetched" 2>/dev/null)" = "$payload" ]; }
finished() { [ ! -e "$jobs/pkgtest.job" ]; }
wait_for 60 downloaded || fail "the installed daemon did not download the job"
wait_for 60 finished || fail "the finished job's file is still in $jobs"
grep -q "QarvelD started" "$log" || fail "the log through the link has no start line"
[ "$(stat -c %U "$fetched")" = qarvel ] || fail "the download does not belong to qarvel"

if [ -x /usr/bin/QarvelCtl ]; then
  answer=$(QARVEL_PIPE_DIR="$work/run" /usr/bin/QarvelCtl ping 2>&1) ||
    fail "QarvelCtl ping failed: $answer"
  [[ "$answer" == *"I am here!"* ]] || fail "QarvelCtl ping answered: $answer"
fi

kill -TERM "$daemon_pid"
wait "$daemon_pid"
rc=$?
daemon_pid=""
[ $rc -eq 0 ] || fail "the daemon ended with $rc after SIGTERM"
tail -n 1 "$log" | grep -q "QarvelD finished" || fail "the log does not end with the stop line"

if [[ "$banner" == *"Compiled with BinLog"* ]]; then
  history=$(/usr/bin/Annalyx /var/lib/qarvel/QarvelD.hst) || fail "Annalyx failed on the history"
  grep -q 'pkgtest' <<<"$history" || fail "the history has no record of the job: $history"
fi

# --- remove, then purge ----------------------------------------------------------

dpkg_run -r qarvel >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; fail "dpkg -r failed"; }
for gone in "$daemon" /usr/bin/Annalyx /usr/lib/systemd/system/qarvel.service; do
  [ ! -e "$gone" ] || fail "$gone is still there after dpkg -r"
done
[ -f /etc/qarvel/QarvelD.cnf ] || fail "dpkg -r removed the configuration"

dpkg_run -P qarvel >"$work/dpkg-p.log" 2>&1 || { cat "$work/dpkg-p.log"; fail "dpkg -P failed"; }
rm -f "$marker"
! known || fail "dpkg still knows the package after the purge"
for gone in /usr/lib/qarvel /etc/qarvel /var/log/qarvel /var/lib/qarvel /var/spool/qarvel \
            /etc/systemd/system/multi-user.target.wants/qarvel.service; do
  [ ! -e "$gone" ] && [ ! -L "$gone" ] || fail "$gone is still there after the purge"
done
! getent passwd qarvel >/dev/null || fail "the user qarvel is still there after the purge"
! getent group qarvel >/dev/null || fail "the group qarvel is still there after the purge"
left=$(ls /var/lib/systemd/deb-systemd-helper-enabled 2>/dev/null | grep -i qarvel)
[ -z "$left" ] || fail "enable state left after the purge: $left"
echo "ok: $deb installed, ran, removed and purged"
