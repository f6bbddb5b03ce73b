#!/usr/bin/env bash
# The whole cycle on one machine, without internet: builds what is missing,
# starts the store simulator (and the statistics service when it is built),
# and runs Tingchao pointed at them with a throw-away configuration folder,
# so a demo never touches the user's own settings.
#
#   scripts/demo.sh              the window
#   scripts/demo.sh --headless   headless mode; the program's own line
#                                "listening http://127.0.0.1:PORT/?token=TOKEN"
#                                is the last line on standard output
#
# Further arguments go to the program. Runs until the program ends or until
# SIGINT/SIGTERM, then stops everything it started. Messages go to standard
# error. Environment:
#   TINGCHAO_BUILD_DIR   build folder (default build/ci, configured with the
#                        "ci" preset when missing)
#   TINGCHAO_DEMO_BUILD  0: do not build, use what is there
#   TINGCHAO_SIM_SEED    seed of the simulated store (default: a new one,
#                        printed so that a run can be replayed)
#   TINGCHAO_SIM_ARGS    further options of tingchao-sim (see its --help)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TINGCHAO_BUILD_DIR:-$root/build/ci}"

say() { printf 'demo: %s\n' "$*" >&2; }

if [[ "${TINGCHAO_DEMO_BUILD:-1}" != 0 ]]; then
  if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
    say "configuring $build"
    (cd "$root" && cmake --preset ci >&2)
  fi
  targets=(tingchao tingchao-sim)
  if cmake --build "$build" --target help 2>/dev/null | grep -q '^tingchao-stats:'; then
    targets+=(tingchao-stats)
  fi
  say "building ${targets[*]}"
  cmake --build "$build" --target "${targets[@]}" >&2
fi

app="$build/src/app/tingchao"
sim="$build/tools/sim/tingchao-sim"
stats="$(find "$build" -type f -name tingchao-stats -perm -u+x 2>/dev/null | head -n 1 || true)"
for f in "$app" "$sim"; do
  [[ -x "$f" ]] || { say "missing $f (build it, or unset TINGCHAO_DEMO_BUILD)"; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/tingchao-demo.XXXXXX")"
pids=()
app_pid=""
cleanup() {
  trap - INT TERM EXIT
  if [[ -n "$app_pid" ]] && kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 0' INT TERM

# Starts a server in the background with its standard output in a file and
# waits for its first line, which it leaves in $server_line.
server_line=""
start_server() {
  local name="$1"; shift
  local out="$work/$name.out"
  "$@" >"$out" 2>>"$work/$name.err" &
  local pid="$!"
  pids+=("$pid")
  for _ in $(seq 1 200); do
    if [[ -f "$out" && "$(wc -l <"$out")" -ge 1 ]]; then
      server_line="$(head -n 1 "$out")"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  say "$name did not start:"; cat "$work/$name.err" >&2 || true
  return 1
}

seed="${TINGCHAO_SIM_SEED:-$(( $(date +%s) % 100000 ))}"
# shellcheck disable=SC2086
start_server sim "$sim" --seed "$seed" ${TINGCHAO_SIM_ARGS:-}
line="$server_line"
cn="$(sed -n 's/.*CN=\([^ ]*\).*/\1/p' <<<"$line")"
global="$(sed -n 's/.*GLOBAL=\([^ ]*\).*/\1/p' <<<"$line")"
control="$(sed -n 's/.*CONTROL=\([^ ]*\).*/\1/p' <<<"$line")"
say "store simulator (seed $seed): China site $cn, global site $global, control $control"

# Nothing of a demo leaves this machine: without a statistics service the
# reports go to a closed loopback port, and the update check as well.
stats_base="http://127.0.0.1:9"
if [[ -n "$stats" ]]; then
  if start_server stats "$stats" --listen 127.0.0.1:0 --db "sqlite:$work/stats.db"; then
    stats_base="$(sed -n 's#^listening \(http://[^/ ]*\).*#\1#p' <<<"$server_line")"
    [[ -n "$stats_base" ]] || stats_base="http://127.0.0.1:9"
    say "statistics service: $stats_base"
  fi
fi

mkdir -p "$work/config" "$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export TINGCHAO_STORE_CN_BASE="$cn" TINGCHAO_STORE_GLOBAL_BASE="$global"
export TINGCHAO_STATS_BASE="$stats_base"
export TINGCHAO_RELEASE_API="http://127.0.0.1:9/releases/latest"

args=("$@")
if [[ "${1:-}" == "--headless" ]]; then
  has_listen=0
  for a in "${args[@]}"; do [[ "$a" == --listen ]] && has_listen=1; done
  (( has_listen )) || args+=(--listen 127.0.0.1:0)
fi
say "starting $app ${args[*]}"
"$app" "${args[@]}" &
app_pid="$!"
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
