#!/usr/bin/env bash
# Memory of the background mode: PSS of the program and all its processes
# with the window open (5 s after the first GetState, monitoring running),
# then 5 s after the window was closed with "后台继续监控". Under Xvfb with a
# D-Bus session of its own; the store is a closed loopback port (monitoring
# runs with every request failing fast). Goal: the background figure at most
# 40 % of the windowed one. Median of RUNS launches (default 3).
#   bench/ui_background_memory.sh [path/to/tingchao] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/ci/src/app/tingchao}")"
runs="${2:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/window_close" tests/window_close.c -lX11

cat >"$work/one.sh" <<'ONE'
set -u
bin="$1" work="$2"
home="$(mktemp -d -p "$work")"
mkdir -p "$home/config/Corvanto/Tingchao2"
printf '%s' '{"items":[{"id":"cn:R484:MYEV3CH/A","area":{"Title":"中国大陆","Locale":"zh_CN","ShortCode":"cn"},"store":{"StoreNumber":"R484","CityStoreName":"深圳-深圳益田假日广场"},"product":{"Title":"iPhone 16 128GB 黑色","Type":"iphone16","Code":"MYEV3CH/A"},"status":"等待","checkedAt":"","detail":""}],"bark":"","resumeOnLaunch":true}' \
  >"$home/config/Corvanto/Tingchao2/settings.json"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" LANG=C.UTF-8
export TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9 TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/releases/latest
"$bin" >/dev/null 2>"$home/err" &
pid=$!
pss() {  # the program and every process below it, in MB
  local pids="$pid" frontier="$pid" next p total=0 kb
  while [ -n "$frontier" ]; do
    next=""
    for p in $frontier; do next="$next $(pgrep -P "$p" || true)"; done
    frontier="$(echo $next)"
    pids="$pids $frontier"
  done
  for p in $pids; do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo $((total / 1024))
}
for _ in $(seq 1 300); do
  grep -q "first GetState from the page" "$home/err" && break
  sleep 0.1
done
sleep 5
windowed=$(pss)
win=$(xdotool search --onlyvisible --name "墨川听潮 2026" | head -n 1)
"$work/window_close" "$win"
dialog=""
for _ in $(seq 1 50); do
  dialog=$(xdotool search --onlyvisible --name "墨川听潮 2026" | grep -v "^$win\$" | head -n 1 || true)
  [ -n "$dialog" ] && break
  sleep 0.1
done
sleep 0.5
xdotool windowfocus "$dialog" 2>/dev/null || true
xdotool key Return
for _ in $(seq 1 100); do
  grep -q "in the background, the web view freed" "$home/err" && break
  sleep 0.1
done
grep -q "in the background, the web view freed" "$home/err" || { echo "did not go into the background" >&2; kill -KILL $pid; exit 1; }
sleep 5
background=$(pss)
echo "$windowed $background"
kill -TERM $pid
wait $pid || true
ONE

for i in $(seq 1 "$runs"); do
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/one.sh" "$bin" "$work" 2>>"$work/log" |
    tail -n 1 >>"$work/figures"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
windowed=$(awk '{ print $1 }' "$work/figures" | median)
background=$(awk '{ print $2 }' "$work/figures" | median)
[ -n "$windowed" ] && [ "$windowed" -gt 0 ] || { echo "no figures" >&2; exit 1; }
echo "windowed PSS $windowed MB, background PSS $background MB 5 s after closing:" \
  "$((100 * background / windowed)) % (goal: at most 40 %)"
[ $((100 * background)) -le $((40 * windowed)) ]
