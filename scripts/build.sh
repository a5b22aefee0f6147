#!/usr/bin/env bash
# build.sh DIR [TARGET] [-- cmake options...]: configures DIR and builds TARGET (default: all);
# prints the log only on failure. TOLVANE_BUILD_JOBS caps the parallel compiles (default: nproc).
# Without cmake options a DIR that is already configured is only built: the build itself runs cmake
# again when a CMakeLists.txt changed, and a configure of its own costs a second.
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
# A log that cannot be written must not pass for a successful build.
if ! { : >"$log"; } 2>/dev/null; then
  echo "Cannot write the build log $log: nothing was built." >&2
  exit 1
fi
# ccache, when present, keeps the objects of every tree (normal, ASan, TSan) between clean clones:
# paths below the checkout are rewritten relative to it, so a fresh clone in another folder hits.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD"
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
configure=(cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@")
[ $# -eq 0 ] && [ -f "$dir/build.ninja" ] && configure=(true)
status=0
{ "${configure[@]}" && cmake --build "$dir" --target "$target" -j"${TOLVANE_BUILD_JOBS:-$(nproc)}"; } >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$log" >&2 || true
  echo "Build of $target in $dir failed." >&2
  exit 1
fi
