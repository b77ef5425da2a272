#!/usr/bin/env bash
# The Debian package as built, before anyone installs it: lintian finds no
# error and no warning; the control fields, the version and the files are
# what the package promises; every program carries the distribution's
# hardening (position-independent, read-only relocations bound at start-up,
# stack protector, fortified functions).
# Usage: deb_build_test.sh SOURCE_DIR PROJECT_VERSION BUILD_DIR
set -u
source_dir="$1"
version="$2"
build_dir="$3"

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
for tool in lintian readelf dpkg-deb; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (bash tools/setup.sh)"
done
. "$(dirname "$0")/deb_package.sh"
deb_package

status=0
problem() { echo "FAIL: $*"; status=1; }

# --- lintian -------------------------------------------------------------------

# The .changes names the package and its debug symbols. Errors and warnings
# count; an override in debian/ must give its reason.
changes=$(ls "$deb_dir"/qarvel_*.changes | head -n 1)
report=$(lintian --fail-on none "$changes" 2>&1 | grep -v 'running with root privileges')
bad=$(grep -E '^[EW]: ' <<<"$report")
[ -z "$bad" ] || problem "lintian reports:"$'\n'"$bad"

# --- control fields and version ---------------------------------------------------

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qarvel ] || problem "package name is '$(field Package)'"
[ "$(field Version)" = "$version" ] ||
  problem "package version $(field Version) is not the project's $version (debian/changelog)"
depends=$(field Depends)
# The installed GetExec runs curl.
for dependency in 'libregina3 (>= ' 'libc6 (>= ' 'adduser' 'acl' 'curl' 'ucf'; do
  [[ "$depends" == *"$dependency"* ]] || problem "Depends lacks $dependency: $depends"
done
[ "$(field Recommends)" = "wget" ] || problem "Recommends is '$(field Recommends)'"
# Every library the programs link, beyond the compiler's own, comes from a
# -dev package that Build-Depends names: a build elsewhere needs it too
# (libregina3 from libregina3-dev, libfoo0 from libfoo-dev).
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z][A-Za-z-]*:/p' "$source_dir/debian/control" | sed '$d')
for library in $(tr ',' '\n' <<<"$depends" | sed -E 's/\(.*//; s/[[:space:]]//g' | grep '^lib'); do
  case "$library" in libc6|libgcc-s1|libstdc++6) continue ;; esac
  stem=$(sed -E 's/[0-9.]+$//' <<<"$library")
  grep -qE "(^|[[:space:],])${stem}[0-9.]*-dev([[:space:],(]|$)" <<<"$build_depends" ||
    problem "the programs link $library, but debian/control's Build-Depends names no ${stem}-dev"
done

# --- files ------------------------------------------------------------------------

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
for file in /usr/libexec/qarvel/QarvelD /usr/bin/Annalyx /usr/bin/QarvelCtl /usr/bin/QarvelFeed \
            /lib/systemd/system/qarvel.service /etc/init.d/qarvel /usr/share/qarvel/conf/logrotate \
            /usr/share/qarvel/conf/QarvelD.cnf /usr/share/qarvel/conf/QarvelD.confirm \
            /usr/share/qarvel/conf/default.job \
            /usr/share/man/man8/QarvelD.8.gz /usr/share/man/man1/Annalyx.1.gz \
            /usr/share/man/man1/QarvelCtl.1.gz /usr/share/man/man1/QarvelFeed.1.gz \
            /usr/libexec/qarvel/QarvelWeb /usr/sbin/QarvelWeb /lib/systemd/system/qarvel-web.service \
            /usr/share/qarvel/conf/QarvelWeb.cnf /usr/share/man/man8/QarvelWeb.8.gz \
            /usr/share/doc/qarvel/copyright \
            /usr/share/doc/qarvel/changelog.gz /usr/share/doc/qarvel/examples/QarvelD.cnf; do
  grep -qx "$file" <<<"$contents" || problem "the package lacks $file"
done

# Whatever the build installs is in the package too (shell completion, pages,
# examples): the test's own build installed under /usr, compared by name with
# the package, whose documentation may be compressed, whose unit lies in
# /lib and whose configuration files wait in /usr/share/qarvel/conf for ucf.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
DESTDIR="$unpacked/installed" cmake --install "$build_dir" --prefix /usr >/dev/null 2>&1 ||
  problem "cmake --install $build_dir failed"
normal() {
  sed -e 's|\.gz$||' -e 's|^/usr/lib/systemd/|/lib/systemd/|' -e 's|^/etc/qarvel/\([^/]*\)$|/usr/share/qarvel/conf/\1|' |
    sort -u
}
missing=$(comm -23 <(cd "$unpacked/installed" && find . ! -type d | sed 's|^\.||' | normal) \
                   <(normal <<<"$contents"))
[ -z "$missing" ] || problem "the build installs what the package lacks:"$'\n'"$missing"

# --- hardening ----------------------------------------------------------------------

dpkg-deb -x "$deb" "$unpacked"
for program in usr/libexec/qarvel/QarvelD usr/libexec/qarvel/QarvelWeb usr/bin/Annalyx usr/bin/QarvelCtl usr/bin/QarvelFeed; do
  elf="$unpacked/$program"
  readelf -W -h "$elf" | grep -q 'Type:.*DYN' || problem "$program is not position-independent"
  readelf -W -l "$elf" | grep -q GNU_RELRO || problem "$program has no read-only relocations"
  readelf -W -d "$elf" | grep -q 'FLAGS.*\bNOW\b' || problem "$program is not bound at start-up"
  symbols=$(readelf -W --dyn-syms "$elf")
  grep -q '__stack_chk_fail' <<<"$symbols" || problem "$program has no stack protector"
  grep -qE '__[a-z]+_chk@' <<<"$symbols" || problem "$program calls no fortified function"
done

[ $status -eq 0 ] && echo "ok: $deb: lintian clean, fields, files and hardening"
exit $status
