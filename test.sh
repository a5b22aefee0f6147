#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build (all labels), the
# ASan+UBSan build (unit tests) and the TSan build (threaded tests).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
jobs=$(nproc)

echo "== Build (warnings are errors)"
./scripts/build.sh build all -- -DTOLVANE_WERROR=ON
echo "== Build with ASan+UBSan"
./scripts/build.sh build-asan unit_tests -- -DTOLVANE_WERROR=ON -DTOLVANE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
echo "== Build with TSan"
./scripts/build.sh build-tsan tsan_tests -- -DTOLVANE_WERROR=ON -DTOLVANE_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug

status=0
echo "== Tests: ASan+UBSan, unit"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit -j"$jobs" --output-on-failure --no-tests=ignore || status=1
echo "== Tests: TSan, threaded"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan -L tsan -j"$jobs" --output-on-failure --no-tests=ignore || status=1
echo "== Tests: all labels"
ctest --test-dir build -j"$jobs" --output-on-failure || status=1
exit $status
