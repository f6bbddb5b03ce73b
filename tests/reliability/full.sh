#!/usr/bin/env bash
# The reliability campaign at full length (the test command runs shortened
# forms): 1,000 SIGKILLs per file kind and 10,000 monitoring rounds.
#   tests/reliability/full.sh [build-dir]     (default build/ci)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/ci}"
cmake --build "$build" --target crash_safety_tests soak_tests crash_writer
export TZ="${TZ:-Asia/Shanghai}"
TINGCHAO_CRASH_KILLS="${TINGCHAO_CRASH_KILLS:-1000}" \
  "$build/tests/reliability/crash_safety_tests" --gtest_brief=1
TINGCHAO_SOAK_ROUNDS="${TINGCHAO_SOAK_ROUNDS:-10000}" \
  "$build/tests/reliability/soak_tests" --gtest_brief=1
