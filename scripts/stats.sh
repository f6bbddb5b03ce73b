#!/usr/bin/env bash
# Runs the statistics service on its embedded default (SQLite in
# $XDG_DATA_HOME/Corvanto/tingchao-stats.db), building it first if needed.
# Arguments go to the program, for example:
#   scripts/stats.sh --listen 127.0.0.1:8787
#   scripts/stats.sh --db postgresql://user@db.example/tingchao
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/release/src/stats/tingchao-stats ]; then
  scripts/install-deps.sh --build
  cmake --preset release >/dev/null
  cmake --build --preset release --target tingchao-stats
fi
exec build/release/src/stats/tingchao-stats "$@"
