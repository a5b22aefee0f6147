#!/usr/bin/env bash
# build.sh DIR [TARGET] [-- cmake options...]: configures DIR and builds TARGET (default: all);
# prints the log only on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
target=all
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  target=$1
  shift
fi
[ "${1:-}" = "--" ] && shift
mkdir -p "$dir"
log="$dir/build.log"
if ! { cmake -S . -B "$dir" -G Ninja "$@" && cmake --build "$dir" --target "$target" -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "Build of $target in $dir failed." >&2
  exit 1
fi
