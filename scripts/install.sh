#!/usr/bin/env bash
# Installs Tolvane system-wide (default prefix /usr/local): the tool, the helper daemon and its
# systemd unit, the resources and the shell completions; then starts the helper where systemd runs.
# Usage: sudo ./scripts/install.sh [--prefix DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=/usr/local
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2
fi

./scripts/install-deps.sh
./scripts/build.sh build all -- -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --install build --prefix "$prefix"

unit=com.marbleth.tolvane.helper.service
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  systemctl daemon-reload
  systemctl enable --now "$unit"
  echo "Started $unit."
else
  echo "systemd is not running here: start the helper yourself ($prefix/libexec/tolvane/TolvaneHelper), or let tolvane use sudo."
fi
