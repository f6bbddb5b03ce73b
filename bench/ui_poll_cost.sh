#!/usr/bin/env bash
# Main-thread cost of one state poll in Chromium with 300 targets and 100 log
# lines (frontend/e2e/poll-cost.bench.ts); fails above 2 ms for an unchanged poll.
set -euo pipefail
cd "$(dirname "$0")/../frontend"
npx vitest run --config vitest.bench.config.ts --reporter verbose --silent=false
