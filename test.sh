#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build (all labels, the app's
# offscreen `ui` suites among them), the ASan+UBSan build (unit tests, and the integration suites
# that spawn, poll and reap children: label asan) and the TSan build (threaded tests). Prints each
# phase's time.
set -euo pipefail
cd "$(dirname "$0")"

run_start=$SECONDS
phase_start=$SECONDS
phase() {
  local now=$SECONDS
  [ -n "${phase_name:-}" ] && printf '== %s took %dm%02ds\n' "$phase_name" $(((now - phase_start) / 60)) $(((now - phase_start) % 60))
  phase_name=$1
  phase_start=$now
  [ -n "$1" ] && echo "== $1"
  return 0
}

phase "Install what is missing"
./scripts/install-deps.sh
jobs=$(nproc)
command -v ccache >/dev/null 2>&1 && ccache -z >/dev/null

# Sanitizer trees keep line tables only: enough for a report's stack, far smaller objects. They
# compile each library's and suite's sources in batches of 16 (a unity build): the headers and the
# templates they instantiate are then compiled once per batch instead of once per source. The
# normal tree batches only the suites (TOLVANE_UNITY_TESTS); its libraries, which the programs and
# the install test are made of, compile each source on its own, as a developer's build does.
sanitizer_flags=(-DTOLVANE_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
  -DTOLVANE_UNITY_BUILD=ON)

phase "Build (warnings are errors)"
# The tests on: a build/ that ./run.sh configured first has them off.
./scripts/build.sh build all -- -DTOLVANE_WERROR=ON -DTOLVANE_UNITY_TESTS=ON -DTOLVANE_BUILD_TESTS=ON
phase "Build with ASan+UBSan (unit tests, integration suites labelled asan)"
asan_flags=("${sanitizer_flags[@]}" -DTOLVANE_SANITIZE=address,undefined,float-cast-overflow)
./scripts/build.sh build-asan sanitized_tests -- "${asan_flags[@]}"
phase "Build with TSan (threaded tests only)"
./scripts/build.sh build-tsan tsan_tests -- "${sanitizer_flags[@]}" -DTOLVANE_SANITIZE=thread
if command -v ccache >/dev/null 2>&1; then
  echo "ccache: $(ccache -s | grep -E 'Hits|Misses' | tr -s ' ' | paste -sd';')"
fi

status=0
asan_env=(ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1)
phase "Tests: ASan+UBSan, unit"
env "${asan_env[@]}" ctest --test-dir build-asan -L unit -j"$jobs" --output-on-failure --no-tests=ignore || status=1
# Children spawned, polled, killed and reaped for real (root, tmpfs, rclone): where a descriptor or a
# buffer goes wrong in the process code, the unit suites' fakes cannot show it.
phase "Tests: ASan+UBSan, integration suites that spawn"
env "${asan_env[@]}" ctest --test-dir build-asan -L '^asan$' -j"$jobs" --output-on-failure --no-tests=ignore || status=1
phase "Tests: TSan, threaded"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan -L tsan -j"$jobs" --output-on-failure --no-tests=ignore || status=1
phase "Tests: all labels but install"
ctest --test-dir build -LE install -j"$jobs" --output-on-failure || status=1
# scripts/install.sh and uninstall.sh on a scratch prefix: a tree of its own in build-install-test/,
# compiled like build/ (same build type and flags, nothing depends on the prefix but three sources),
# so ccache hands it build/'s objects and a cold run does not compile the product a fourth time.
phase "Tests: install and uninstall"
ctest --test-dir build -L install --output-on-failure --no-tests=ignore || status=1
phase ""
total=$((SECONDS - run_start))
printf '== Whole run took %dm%02ds\n' $((total / 60)) $((total % 60))
exit $status
