#!/usr/bin/env bash
# The Debian package's life on this machine: install it with dpkg; check the
# layout, the accounts and the modes that keep submitters apart; let a
# member of qarvel-submit queue a job that the installed daemon, started by
# the init script as on a system without systemd, downloads with the real
# curl from a local HTTP server; see that a start reports an OperatorGroup
# the service's account is not in; rotate the log; upgrade the package over
# itself; remove it; purge it and see that users' files, a changed
# configuration and a hook script stay; install it again.
#
# Needs root; skips otherwise. Safe to repeat: a package left by an earlier,
# interrupted run of this test is purged first; a qarvel package installed by
# someone else makes the test skip rather than touch it. The accounts this
# test makes (and qarvel and qarvel-submit, when they were not there before)
# go at its end.
# Usage: deb_install_test.sh SOURCE_DIR SERVE_FILES
set -u
source_dir="$1"
serve_files="$2"
marker=/var/tmp/qarvel-packaging-test.installed
submitter=qrvtest-alice  # a member of qarvel-submit
neighbour=qrvtest-bob    # another member

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && { echo "--- $log"; cat "$log"; }; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb setpriv flock curl getfacl useradd userdel; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
. "$(dirname "$0")/deb_package.sh"
deb_package

# One run at a time on this machine: both builds run this test, and an
# operator may run it by hand meanwhile.
exec 9>/var/tmp/qarvel-packaging-test.lock
flock -w 500 9 || fail "another run of this test holds its lock"

# dpkg refuses to work while another package operation (apt-get) runs: wait
# for it rather than fail.
dpkg_run() {
  local out deadline=$((SECONDS + 300))
  while :; do
    out=$(dpkg "$@" 2>&1) && { printf '%s\n' "$out"; return 0; }
    grep -q 'lock' <<<"$out" && [ $SECONDS -lt $deadline ] || { echo "$out"; return 1; }
    sleep 1
  done
}

known() { dpkg-query -W -f='${Status}' qarvel 2>/dev/null | grep -qv 'not-installed'; }
if known; then
  [ -f "$marker" ] || skip "a qarvel package that this test did not install is on this machine"
  dpkg_run -P qarvel >/dev/null || fail "cannot purge the package left by an earlier run"
fi
for account in "$submitter" "$neighbour"; do
  userdel "$account" >/dev/null 2>&1
done
# Whether the service's account and group were there before this test; an
# interrupted run left its own answer in the marker.
had_user=$(getent passwd qarvel >/dev/null && echo yes)
had_group=$(getent group qarvel-submit >/dev/null && echo yes)
if [ -f "$marker" ]; then . "$marker"; fi

work=$(mktemp -d)
cleanup() {
  # The daemon the init script started, then this shell's own children that
  # still run (the server).
  [ -x /etc/init.d/qarvel ] && [ -f /run/qarvel.pid ] && /etc/init.d/qarvel stop >/dev/null 2>&1
  local pid
  for pid in $(jobs -pr); do
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if known && [ -f "$marker" ]; then dpkg_run -P qarvel >/dev/null 2>&1; fi
  rm -f "$marker"
  for account in "$submitter" "$neighbour"; do userdel "$account" >/dev/null 2>&1; done
  [ -n "$had_user" ] || userdel qarvel >/dev/null 2>&1
  [ -n "$had_group" ] || groupdel qarvel-submit >/dev/null 2>&1
  # What a purge rightly keeps (users' files, changed configuration) goes too.
  rm -rf "$work" /etc/qarvel /var/spool/qarvel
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
# Runs a command as an account with its groups, under the usual umask.
as() {
  local account="$1"; shift
  (umask 022; setpriv --reuid="$account" --regid="$(id -g "$account")" --init-groups -- "$@")
}
# owner:group and the octal mode of a path.
modes() { stat -c '%U:%G %a' "$1" 2>/dev/null; }
expect_modes() { [ "$(modes "$2")" = "$1" ] || fail "$2 is $(modes "$2"), not $1"; }

# The folders and their modes as the package makes them, at every install.
check_folders() {
  expect_modes "qarvel:qarvel-submit 750" /var/spool/qarvel
  local folder
  for folder in /var/spool/qarvel/jobs /var/spool/qarvel/special; do
    expect_modes "qarvel:qarvel-submit 3770" "$folder"
    local acl
    acl=$(getfacl -cp "$folder" 2>/dev/null)
    for entry in default:user:qarvel:rwx default:group::--- default:other::---; do
      grep -qx "$entry" <<<"$acl" || fail "$folder lacks the access entry $entry: $acl"
    done
  done
  expect_modes "qarvel:qarvel-submit 2750" /var/spool/qarvel/incoming
  expect_modes "qarvel:qarvel-submit 2750" /var/spool/qarvel/home
  expect_modes "qarvel:adm 2750" /var/log/qarvel
}

# --- install ---------------------------------------------------------------------

printf 'had_user=%s\nhad_group=%s\n' "$had_user" "$had_group" > "$marker"
dpkg_run -i "$deb" >"$work/dpkg-i.log" 2>&1 || { cat "$work/dpkg-i.log"; fail "dpkg -i failed"; }

daemon=/usr/libexec/qarvel/QarvelD
[ -x "$daemon" ] && [ ! -L "$daemon" ] || fail "$daemon is not an executable file of its own"
for pair in QarvelD.cnf=/etc/qarvel/QarvelD.cnf QarvelD.confirm=/etc/qarvel/QarvelD.confirm \
            QarvelD.log=/var/log/qarvel/QarvelD.log; do
  link="/usr/libexec/qarvel/${pair%%=*}"
  [ "$(readlink "$link")" = "${pair#*=}" ] || fail "$link does not link to ${pair#*=}"
done
[ -d /etc/qarvel/hooks ] || fail "/etc/qarvel/hooks is not installed"
# The configuration is ucf's to keep: installed from the package's copies.
for pair in QarvelD.cnf:/etc/qarvel/QarvelD.cnf QarvelD.confirm:/etc/qarvel/QarvelD.confirm \
            default.job:/etc/qarvel/default.job QarvelWeb.cnf:/etc/qarvel/QarvelWeb.cnf \
            logrotate:/etc/logrotate.d/qarvel; do
  cmp -s "/usr/share/qarvel/conf/${pair%%:*}" "${pair#*:}" || fail "${pair#*:} is not the package's"
  ucfq -w qarvel | grep -q "^${pair#*:}:" || fail "${pair#*:} is not registered with ucf"
done
unit=/lib/systemd/system/qarvel.service
# The web service is installed, neither enabled nor started; its users file
# is the service account's alone.
[ -f /lib/systemd/system/qarvel-web.service ] || fail "qarvel-web.service is not installed"
[ ! -e /etc/systemd/system/multi-user.target.wants/qarvel-web.service ] || fail "qarvel-web.service is enabled"
[ "$(stat -c '%U %a' /var/lib/qarvel/QarvelWeb.users 2>/dev/null)" = "qarvel 600" ] ||
  fail "/var/lib/qarvel/QarvelWeb.users is not the service's own (mode 0600)"
grep -qx "ExecStart=$daemon" "$unit" || fail "the installed unit does not start $daemon"
if command -v systemd-analyze >/dev/null 2>&1; then
  verify=$(systemd-analyze verify "$unit" 2>&1 | grep -i qarvel)
  [ -z "$verify" ] || fail "systemd-analyze verify of the installed unit: $verify"
fi

uid=$(id -u qarvel 2>/dev/null) || fail "postinst made no account qarvel"
[ "$uid" -lt 1000 ] || fail "qarvel is not a system account (uid $uid)"
[ "$(getent passwd qarvel | cut -d: -f6,7)" = /var/lib/qarvel:/usr/sbin/nologin ] ||
  fail "qarvel's home and shell are $(getent passwd qarvel | cut -d: -f6,7)"
gid=$(getent group qarvel-submit | cut -d: -f3)
[ -n "$gid" ] && [ "$gid" -lt 1000 ] || fail "postinst made no system group qarvel-submit"
! id -nG qarvel | grep -qw qarvel-submit || fail "the service account is a submitter"
check_folders

# --- a submitter queues a job ------------------------------------------------------

for account in "$submitter" "$neighbour"; do
  useradd --system --no-create-home --shell /usr/sbin/nologin --groups qarvel-submit "$account" ||
    fail "cannot make the test account $account"
done

mkdir -p "$work/www" "$work/run"
chmod 0755 "$work" "$work/www"
payload="installed daemon $$ $RANDOM"
printf '%s\n' "$payload" > "$work/www/fetched.txt"
"$serve_files" "$work/www" "$work/port" 2>"$work/http.err" &
wait_for 10 test -s "$work/port" || fail "the HTTP server did not start: $(cat "$work/http.err")"
url="http://127.0.0.1:$(cat "$work/port")/fetched.txt"

# Written under another name and renamed, as submitters are told to.
jobs=/var/spool/qarvel/jobs
job="$jobs/alice.job"
# The job's user is the submitter's login name.
as "$submitter" sh -c 'printf "User\t%s\r\nURL\t%s\r\nPath\tnone\r\n" "$1" "$2" > "$3.tmp" && mv "$3.tmp" "$3"' \
  - "$submitter" "$url" "$job" || fail "$submitter cannot drop a job file into $jobs"
[ "$(stat -c %U "$job")" = "$submitter" ] || fail "the job file does not belong to $submitter"
as "$neighbour" cat "$job" >/dev/null 2>&1 && fail "$neighbour can read $submitter's job file"
as "$neighbour" mv "$job" "$jobs/taken.job" 2>/dev/null && fail "$neighbour can rename $submitter's job file"
as "$neighbour" rm -f "$job" 2>/dev/null; [ -e "$job" ] || fail "$neighbour can delete $submitter's job file"
as nobody ls "$jobs" >/dev/null 2>&1 && fail "an account outside qarvel-submit can list $jobs"

# --- the installed daemon runs it ----------------------------------------------------

# Without systemd: the package made the state folder, the init script makes
# the socket folder and runs the daemon as qarvel under the unit's umask.
# The job is in place before the start, so the first scan takes it.
expect_modes "qarvel:qarvel 750" /var/lib/qarvel
log=/var/log/qarvel/QarvelD.log
rm -rf /run/qarvel
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /etc/init.d/qarvel start >"$work/init.out" 2>&1 ||
  fail "/etc/init.d/qarvel start failed: $(cat "$work/init.out")"
expect_modes "qarvel:qarvel 755" /run/qarvel

fetched=/var/spool/qarvel/incoming/fetched.txt
downloaded() { [ "$(cat "$fetched" 2>/dev/null)" = "$payload" ]; }
finished() { [ ! -e "$job" ]; }
wait_for 60 downloaded || fail "the installed daemon did not download the job"
wait_for 60 finished || fail "the finished job's file is still in $jobs"
grep -q "QarvelD started" "$log" || fail "the log through the link has no start line"
expect_modes "qarvel:qarvel-submit 640" "$fetched"
as "$submitter" cat "$fetched" >/dev/null || fail "$submitter cannot read the download"
as nobody cat "$fetched" >/dev/null 2>&1 && fail "an account outside qarvel-submit can read the download"
expect_modes "qarvel:adm 640" "$log"
as "$submitter" cat "$log" >/dev/null 2>&1 && fail "$submitter can read the log"

# The package's client finds the socket in /run/qarvel without a variable.
answer=$(env -u QARVEL_PIPE_DIR /usr/bin/QarvelCtl ping 2>&1) || fail "QarvelCtl ping failed: $answer"
[[ "$answer" == *"I am here!"* ]] || fail "QarvelCtl ping answered: $answer"
[ "$(stat -c %U "/proc/$(cat /run/qarvel.pid)")" = qarvel ] || fail "the init script's daemon does not run as qarvel"
/etc/init.d/qarvel status >/dev/null || fail "/etc/init.d/qarvel status does not see the daemon"

/etc/init.d/qarvel stop >"$work/init.out" 2>&1 || fail "/etc/init.d/qarvel stop failed: $(cat "$work/init.out")"
[ ! -f /run/qarvel.pid ] || fail "the stop left /run/qarvel.pid"
tail -n 1 "$log" | grep -q "QarvelD finished" || fail "the log does not end with the stop line"

# An OperatorGroup that the service's account is not in stops the start,
# and the log says what to do, in plain words.
cp -p /etc/qarvel/QarvelD.cnf "$work/QarvelD.cnf"
echo "OperatorGroup adm" >> /etc/qarvel/QarvelD.cnf
(cd /; exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin setpriv --reuid=qarvel --regid=qarvel --init-groups -- "$daemon") \
  >"$work/daemon.out" 2>&1
rc=$?
cp -p "$work/QarvelD.cnf" /etc/qarvel/QarvelD.cnf
[ $rc -eq 128 ] || fail "the daemon with an OperatorGroup it is not in ended with $rc"
grep -q "OperatorGroup adm: the daemon's user qarvel is not a member of this group" "$log" ||
  fail "the log does not say that qarvel is not in the group adm"
if [[ "$("$daemon" --version)" == *"Compiled with BinLog"* ]]; then
  history=$(/usr/bin/Annalyx /var/lib/qarvel/QarvelD.hst) || fail "Annalyx failed on the history"
  grep -q "$submitter" <<<"$history" || fail "the history has no record of the job: $history"
fi

# The rotation leaves a new, empty log that adm reads and the daemon appends to.
if command -v logrotate >/dev/null 2>&1; then
  logrotate -f -s "$work/logrotate.state" /etc/logrotate.d/qarvel || fail "logrotate failed"
  [ -s /var/log/qarvel/QarvelD.log.1 ] || fail "logrotate left no QarvelD.log.1"
  expect_modes "qarvel:adm 640" "$log"
fi

# --- upgrade over itself, remove, purge, install again ----------------------------------

echo "; changed here" >> /etc/qarvel/QarvelD.cnf
printf "/* the administrator's own */\nexit 0\n" > /etc/qarvel/hooks/mine.rex
as "$submitter" sh -c 'printf "User\t%s\r\nURL\t%s\r\n" "$1" "$2" > "$3"' - "$submitter" "$url" "$jobs/queued.job"
dpkg_run -i "$deb" >"$work/dpkg-u.log" 2>&1 || { cat "$work/dpkg-u.log"; fail "the upgrade failed"; }
grep -q '^; changed here' /etc/qarvel/QarvelD.cnf || fail "the upgrade lost the changed configuration"
[ -e "$jobs/queued.job" ] || fail "the upgrade lost a queued job"
check_folders

dpkg_run -r qarvel >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; fail "dpkg -r failed"; }
for gone in "$daemon" /usr/bin/Annalyx "$unit"; do
  [ ! -e "$gone" ] || fail "$gone is still there after dpkg -r"
done
for kept in /etc/qarvel/QarvelD.cnf "$jobs/queued.job" "$log"; do
  [ -e "$kept" ] || fail "dpkg -r removed $kept"
done

# A staging folder of the daemon's own, as a killed run leaves one.
install -d -o qarvel -g qarvel -m 0700 /var/spool/qarvel/incoming/.staging/0123456789ab
dpkg_run -P qarvel >"$work/dpkg-p.log" 2>&1 || { cat "$work/dpkg-p.log"; fail "dpkg -P failed"; }
! known || fail "dpkg still knows the package after the purge"
for gone in /usr/libexec/qarvel /etc/qarvel/QarvelD.confirm /etc/qarvel/default.job /etc/qarvel/QarvelWeb.cnf \
            /etc/logrotate.d/qarvel \
            /var/log/qarvel /var/lib/qarvel /run/qarvel /var/spool/qarvel/incoming/.staging \
            /var/spool/qarvel/special /etc/init.d/qarvel \
            /etc/systemd/system/multi-user.target.wants/qarvel.service; do
  [ ! -e "$gone" ] && [ ! -L "$gone" ] || fail "$gone is still there after the purge"
done
# What is not the package's stays: users' downloads and queued jobs, a
# changed configuration, the administrator's hook script.
grep -q '^; changed here' /etc/qarvel/QarvelD.cnf || fail "the purge removed the changed configuration"
[ "$(cat "$fetched" 2>/dev/null)" = "$payload" ] || fail "the purge removed a user's download"
[ -e "$jobs/queued.job" ] || fail "the purge removed a queued job file"
[ -e /etc/qarvel/hooks/mine.rex ] || fail "the purge removed the administrator's hook script"
grep -q "keeps files that are not the package's" "$work/dpkg-p.log" || fail "the purge did not say what it kept"
getent passwd qarvel >/dev/null || fail "the purge deleted the account qarvel"
getent group qarvel-submit >/dev/null || fail "the purge deleted the group qarvel-submit"
left=$(ls /var/lib/systemd/deb-systemd-helper-enabled 2>/dev/null | grep -i qarvel)
[ -z "$left" ] || fail "enable state left after the purge: $left"

dpkg_run -i "$deb" >"$work/dpkg-again.log" 2>&1 ||
  { cat "$work/dpkg-again.log"; fail "installing again after the purge failed"; }
[ "$(id -u qarvel)" = "$uid" ] || fail "installing again made a new account qarvel"
check_folders
dpkg_run -P qarvel >/dev/null 2>&1 || fail "the last purge failed"
rm -f "$marker"
echo "ok: $deb installed, ran a submitter's job, upgraded, removed, purged and installed again"
