#!/usr/bin/env bash
# Installs the Debian packages Tolvane needs to build, run and test, only when one is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev sqlite3 nlohmann-json3-dev libssl-dev libcli11-dev libcurl4-openssl-dev libicu-dev
  libgtest-dev libgmock-dev libmount-dev
  rclone lsof util-linux sudo e2fsprogs rsync procps
  ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The S3-compatible server the remote storage tests start on loopback: the npm package s3rver,
# pinned in the root package.json and installed into node_modules (git-ignored).
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v npm >/dev/null 2>&1; then
  echo "Installing: nodejs npm"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends nodejs npm
fi
if [ ! -d "$root/node_modules/s3rver" ]; then
  echo "Installing the test S3 server (npm: s3rver)"
  # Without it the remote storage tests skip and say so; the build and every other test still run.
  (cd "$root" && npm install --no-audit --no-fund --no-package-lock) ||
    echo "warning: npm could not install s3rver; the remote storage integration tests will be skipped" >&2
fi
