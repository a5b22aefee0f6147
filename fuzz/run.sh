#!/usr/bin/env bash
# run.sh [BUILD_DIR] [SECONDS]: builds the fuzz targets with clang in BUILD_DIR (default build-fuzz
# beside this folder), runs each target over its kept seed corpus, then for SECONDS (default 60) on
# new inputs, on one processor. A crash, a leak, a hang or a broken rule exits non-zero and leaves
# the input that did it in BUILD_DIR/findings/. New inputs go to BUILD_DIR, never to the kept corpus.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build-fuzz}"
seconds="${2:-60}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$(cd "$here/.." && pwd)"
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
log="$build/build.log"
if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" &&
  cmake --build "$build" -j2; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "Building the fuzz targets in $build failed." >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in helper_request; do
  corpus="$here/corpus/$target"
  fresh="$build/new-inputs/$target"
  findings="$build/findings/$target"
  mkdir -p "$fresh" "$findings"
  echo "== $target: the kept corpus ($(ls "$corpus" | wc -l) inputs)"
  "$build/${target}_fuzzer" -runs=0 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" "$corpus" || status=1
  echo "== $target: ${seconds}s of new inputs"
  "$build/${target}_fuzzer" -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$fresh" "$corpus" 2>&1 | grep -v '^#[0-9]' || true
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
exit $status
