#!/usr/bin/env bash
# Installs what is missing, builds, and runs `tolvane` with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh >&2
./scripts/build.sh build >&2
exec ./build/src/cli/tolvane "$@"
