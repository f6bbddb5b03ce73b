#!/usr/bin/env bash
# Runs every check Tingchao has, from a fresh clone on Debian 12:
# dependencies, format, build with warnings as errors, unit and integration
# tests, the front end's type check, lint, format check and tests, end-to-end tests of the page
# against the headless back end, a smoke test of the real window under Xvfb,
# the unit tests under ASan+UBSan, every test under TSan, clang's
# thread-safety analysis of the back end and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
export TZ="${TZ:-Asia/Shanghai}"  # time code is not tested only in UTC
# ccache hits across clones in other folders (paths are taken relative to the clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# Each step's wall-clock time, printed at the end (also when a step fails).
step_names=()
step_times=()
step_started=$SECONDS
finish_step() {
  if [ "${#step_names[@]}" -gt "${#step_times[@]}" ]; then
    step_times+=("$((SECONDS - step_started))")
  fi
}
print_step_times() {
  local status=$?
  finish_step
  printf '\n==== step times\n'
  local i
  for i in "${!step_names[@]}"; do
    printf '%4d:%02d  %s\n' "$((step_times[i] / 60))" "$((step_times[i] % 60))" "${step_names[i]}"
  done
  printf '%4d:%02d  total%s\n' "$((SECONDS / 60))" "$((SECONDS % 60))" \
    "$([ "$status" -eq 0 ] || echo " (failed, exit $status)")"
}
trap print_step_times EXIT
step() {
  finish_step
  step_names+=("$*")
  step_started=$SECONDS
  printf '\n==== %s\n' "$*"
}

step "dependencies"
scripts/install-deps.sh

step "format"
scripts/check-format.sh
scripts/check-layers.sh

step "build (warnings are errors)"
cmake --preset ci >/dev/null
cmake --build --preset ci

step "Debian package of the ci build: validators, lintian, a run from a temporary root"
scripts/package.sh ci

step "front end: type check, lint, format and unit tests"
(cd frontend && npm run --silent typecheck && npm run --silent lint && npm run --silent format:check &&
  npm run --silent test)

step "desktop window under Xvfb"
mkdir -p artifacts
tests/window_smoke.sh build/ci/src/app/tingchao artifacts/window.png
tests/window_dialogs.sh build/ci/src/app/tingchao artifacts/dialogs-window
tests/window_instance.sh build/ci/src/app/tingchao
tests/window_notification.sh build/ci/src/app/tingchao
tests/window_background.sh build/ci/src/app/tingchao

step "end-to-end tests of the page (headless Chromium)"
(cd frontend && TINGCHAO_BIN="$PWD/../build/ci/src/app/tingchao" npm run --silent e2e)

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --preset asan -L unit --no-tests=error

step "ThreadSanitizer"
# Every test the preset builds; the preset's environment names the
# suppressions for the uninstrumented system library (tests/tsan.supp).
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan --no-tests=error

step "thread-safety analysis of every module and the statistics service (clang)"
cmake --preset threadsafety >/dev/null
cmake --build --preset threadsafety

step "fuzz targets (short runs)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers
for f in $(find build/fuzz/fuzz -maxdepth 1 -type f -executable -name '*fuzz*' | sort); do
  "$f" -max_total_time=10 -rss_limit_mb=2048 >/dev/null 2>&1 || { echo "fuzz target failed: $f"; exit 1; }
  echo "fuzzed $(basename "$f") for 10 s: no crash"
done

step "unit and integration tests"
ctest --preset ci --no-tests=error
