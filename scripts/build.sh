#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR; prints the log only on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
mkdir -p "$dir"
log="$dir/build.log"
if ! { cmake -S . -B "$dir" -G Ninja "$@" && cmake --build "$dir" -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "Build in $dir failed." >&2
  exit 1
fi
