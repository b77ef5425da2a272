#!/usr/bin/env bash
# Builds the Debian package qarvel from this source tree with
# dpkg-buildpackage, in a copy of the tree, so that the tree itself stays as it
# is (no build folders, no files under debian/) and a package is never built
# from leftovers of another build.
#
#   tools/build-deb.sh [OUTDIR]   the .deb (and the debug symbols package,
#                                 .buildinfo, .changes) go to OUTDIR,
#                                 build/deb by default
#   tools/build-deb.sh --hash     prints a hash of the source that a build
#                                 would take: equal hashes, equal packages
#
# The copy holds the files git knows of (tracked, and new ones it does not
# ignore); outside a git checkout, every file but build folders. Needs
# dpkg-buildpackage and the build dependencies (tools/setup.sh installs them).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

# The source as one tar stream on stdout; with any arguments (tar options),
# those come first: --mtime=@0 leaves names, contents and modes only, so the
# same tree gives the same bytes.
source_tar() {
  local tar_opts=("$@" --sort=name --owner=0 --group=0 --numeric-owner -cf -)
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # A file deleted but not yet committed is in the index and not on disk.
    git -C "$top" ls-files -z -co --exclude-standard |
      while IFS= read -r -d '' name; do
        if [ -e "$top/$name" ] || [ -L "$top/$name" ]; then printf "%s\0" "$name"; fi
      done |
      tar -C "$top" --no-recursion --null -T - "${tar_opts[@]}"
  else
    tar -C "$top" --exclude='./build*' --exclude=./.git --exclude='./obj-*' "${tar_opts[@]}" .
  fi
}

if [ "${1:-}" = --hash ]; then
  source_tar --mtime=@0 | sha256sum | cut -d ' ' -f 1
  exit 0
fi

out="${1:-$top/build/deb}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/qarvel"
source_tar | tar -C "$work/qarvel" -xf -
jobs="$(nproc)"
[ "$jobs" -le 6 ] || jobs=6
(cd "$work/qarvel" &&
  DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b)
for artifact in "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes; do
  [ -e "$artifact" ] && mv -f "$artifact" "$out/"
done
ls "$out"/qarvel_*.deb
