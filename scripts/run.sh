#!/usr/bin/env bash
# Builds Tingchao (release) and opens its window; extra arguments go to the
# program (for example --headless --listen 127.0.0.1:0).
# Installs only what is missing (apt packages) or stale (the front end's
# packages when node_modules is older than package-lock.json), and the build
# redoes only what changed: a second run on a built tree opens the window in
# seconds, with no network.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build --preset release >&2
exec build/release/src/app/tingchao "$@"
