#!/usr/bin/env bash
# Builds Tingchao (release) and opens its window; extra arguments go to the
# program (for example --headless --listen 127.0.0.1:0).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/src/app/tingchao "$@"
