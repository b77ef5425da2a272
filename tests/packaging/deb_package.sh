# The Debian package for the packaging tests, built once per source: sourced
# by the tests, which call deb_package and read the folder that holds the
# package from $deb_dir. A package built from the same source (by an earlier
# test of this run, the other build configuration, or an earlier run) is
# taken as it is; tools/build-deb.sh --hash tells when the source differs.
#
# Needs: $source_dir (the top of the source tree), skip and fail functions.

deb_tools_missing() {
  local tool
  for tool in dpkg-buildpackage dpkg-checkbuilddeps dh flock sha256sum; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed (bash tools/setup.sh)"; return 0; }
  done
  (cd "$source_dir" && dpkg-checkbuilddeps >/dev/null 2>&1) ||
    { echo "the build dependencies of debian/control are not installed (bash tools/setup.sh)"; return 0; }
  return 1
}

deb_package() {
  local missing
  if missing=$(deb_tools_missing); then skip "$missing"; fi
  local cache="/var/tmp/qarvel-deb-cache.$(id -u)"
  mkdir -p "$cache" && chmod 0700 "$cache" || fail "cannot make $cache"
  local hash
  hash=$(bash "$source_dir/tools/build-deb.sh" --hash) || fail "cannot read the source tree"
  deb_dir="$cache/$hash"
  # One build at a time; a test that comes second waits for the first's package.
  exec 8>"$cache/lock"
  flock -w 500 8 || fail "another build of the package holds $cache/lock"
  if ! ls "$deb_dir"/qarvel_*.deb >/dev/null 2>&1; then
    rm -rf "$deb_dir.partial"
    echo "building the package from $source_dir (tools/build-deb.sh)"
    if ! bash "$source_dir/tools/build-deb.sh" "$deb_dir.partial" >"$cache/build.log" 2>&1; then
      tail -n 60 "$cache/build.log"
      exec 8>&-
      fail "tools/build-deb.sh could not build the package"
    fi
    mv "$deb_dir.partial" "$deb_dir"
    # Packages of other sources go once nobody has used them for a day.
    find "$cache" -mindepth 1 -maxdepth 1 -type d -mmin +1440 -exec rm -rf {} + 2>/dev/null
  else
    echo "reusing the package built from the same source in $deb_dir"
  fi
  touch "$deb_dir"
  exec 8>&-
  deb=$(ls "$deb_dir"/qarvel_*.deb | head -n 1)
}
