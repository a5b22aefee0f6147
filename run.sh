#!/usr/bin/env bash
# Installs what the programs need that is missing, builds the tool `tolvane` (only it and the
# libraries it links: no test, no desktop app) and runs it with the given arguments. ./test.sh
# installs and builds everything else.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh --product >&2
# A first build configures build/ as ./test.sh does (the same compile flags, so its later build of
# the same tree compiles nothing of the tool again), only without the tests. Once build/ exists it
# is only brought up to date, whoever configured it.
options=()
if [ ! -f build/build.ninja ]; then
  echo "Building tolvane in build/ (a first build takes a few minutes)..." >&2
  options=(-- -DTOLVANE_WERROR=ON -DTOLVANE_UNITY_TESTS=ON -DTOLVANE_BUILD_TESTS=OFF)
fi
./scripts/build.sh build tolvane "${options[@]}" >&2
exec ./build/src/cli/tolvane "$@"
