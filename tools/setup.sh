#!/usr/bin/env bash
# Installs what building, testing and running QarvelD needs on Debian.
# Safe to repeat: asks the package manager only when something is missing.
set -euo pipefail

packages=(
  g++ make cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libregina3-dev regina-rexx
  curl wget
  python3
  clang libclang-rt-14-dev
  hyperfine time
  aria2 nginx-light
  systemd man-db groff-base adduser
  build-essential debhelper dpkg-dev lintian acl logrotate
  libsystemd-dev libacl1-dev
  redis-server libhiredis-dev stunnel4 e2fsprogs
  libmicrohttpd-dev nlohmann-json3-dev libsodium-dev openssl
  chromium chromium-driver python3-selenium
  prometheus
)

missing=()
for p in "${packages[@]}"; do
  # A package whose triggers are still to run (another dpkg is at work) is
  # installed all the same.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qE '^install ok (installed|triggers-awaited|triggers-pending)$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # Another package manager at work holds the lock for a while: wait for it.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
