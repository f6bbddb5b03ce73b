#!/usr/bin/env bash
# The real window under Xvfb, with every outside service on a closed loopback
# port (the catalog refresh fails at once and the built-in cn catalog shows):
#   time    time from exec to the cn catalog on screen (the loading cover gone),
#           median of RUNS launches (default 5)
#   memory  PSS of the whole desktop (the program and its WebKit processes)
#           5 s after the catalog shows, median of RUNS launches
#   bench/ui_window.sh time|memory [path/to/tingchao] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:?time or memory}"
bin="$(realpath "${2:-build/ci/src/app/tingchao}")"
runs="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/pixel_wait" bench/ui_pixel_wait.c -lX11

cat >"$work/one.sh" <<'ONE'
set -u
mode="$1" bin="$2" work="$3"
home="$(mktemp -d -p "$work")"
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9 TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/releases/latest
start=$(date +%s%N)
"$bin" >/dev/null 2>"$home/err" &
pid=$!
# A point inside the monitor card: white once no loading cover lies over it.
shown=$("$work/pixel_wait" 700 400 ffffff 30) || { echo "catalog did not show" >&2; kill -KILL $pid; exit 1; }
if [ "$mode" = time ]; then
  echo $(( (shown - start) / 1000000 ))
else
  sleep 5
  pids="$pid"
  frontier="$pid"
  while [ -n "$frontier" ]; do
    next=""
    for p in $frontier; do next="$next $(pgrep -P "$p" || true)"; done
    frontier="$(echo $next)"
    pids="$pids $frontier"
  done
  total=0
  for p in $pids; do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
    echo "  $(cat /proc/$p/comm 2>/dev/null) $p ${kb:-0} kB" >&2
  done
  echo $((total / 1024))
fi
kill -TERM $pid
wait $pid || true
ONE

values=()
for i in $(seq 1 "$runs"); do
  v=$(xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/one.sh" "$mode" "$bin" "$work")
  values+=("$v")
  echo "run $i: $v $([ "$mode" = time ] && echo ms || echo MB)"
done
median=$(printf '%s\n' "${values[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
if [ "$mode" = time ]; then
  echo "exec to catalog on screen: median $median ms of $runs"
else
  echo "desktop PSS 5 s after the catalog shows: median $median MB of $runs"
fi
