#!/usr/bin/env bash
# Screenshots of the dialogs in the real desktop window under Xvfb: the
# statistics, usage guide, settings and reminder dialogs opened by clicks on
# the header and the monitor panel, then the stock alert raised by a find at
# a loopback store (tests/window_dialogs_fakes.mjs). All traffic stays on
# 127.0.0.1. Screenshots go to the output folder (default artifacts/dialogs-window).
#   tests/window_dialogs.sh [path/to/tingchao] [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/dev/src/app/tingchao}")"
out="${2:-artifacts/dialogs-window}"
mkdir -p "$out"
out="$(realpath "$out")"
for tool in xvfb-run import convert xdotool node; do
  command -v "$tool" >/dev/null || { echo "window dialogs: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
fakes_pid=""
cleanup() {
  if [ -n "$fakes_pid" ]; then kill "$fakes_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

node tests/window_dialogs_fakes.mjs >"$work/fakes" &
fakes_pid=$!
for _ in $(seq 1 50); do
  [ "$(wc -l <"$work/fakes")" -ge 2 ] && break
  sleep 0.1
done
store=$(awk '$1 == "store" {print $2}' "$work/fakes")
stats=$(awk '$1 == "stats" {print $2}' "$work/fakes")
[ -n "$store" ] && [ -n "$stats" ] || { echo "window dialogs: the fake services did not start" >&2; exit 1; }

# One watched store, so that starting the monitor finds stock at once.
mkdir -p "$work/config/Corvanto/Tingchao2"
cat >"$work/config/Corvanto/Tingchao2/settings.json" <<'JSON'
{"items":[{"id":"cn:R761:MYEV3CH/A","area":{"Title":"中国大陆","Locale":"zh_CN","ShortCode":"cn"},
"store":{"StoreNumber":"R761","CityStoreName":"深圳-深圳万象城","Province":"广东","City":"深圳","District":"518001"},
"product":{"Title":"iPhone 16 128GB 黑色","Type":"iphone16","Code":"MYEV3CH/A","PurchasePath":""},
"status":"等待","checkedAt":"","detail":""}],"bark":""}
JSON
chmod 600 "$work/config/Corvanto/Tingchao2/settings.json"
# The browser opener only writes the address down.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" out="$2" work="$3" store="$4" stats="$5"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" PATH="$work/bin:$PATH"
export TINGCHAO_STORE_CN_BASE="$store" TINGCHAO_STORE_GLOBAL_BASE="$store" TINGCHAO_STATS_BASE="$stats"
export TINGCHAO_RELEASE_API="$stats/repos/corvanto/tingchao/releases/latest"
"$bin" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 300); do
  grep -q "first GetState from the page" "$work/err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if ! grep -q "first GetState from the page" "$work/err"; then
  echo "window dialogs: the page did not start" >&2; cat "$work/err" >&2; kill -KILL "$pid" 2>/dev/null; exit 1
fi
sleep 25  # the catalog load and its cover
win=$(xdotool search --sync --name "墨川听潮 2026" | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool windowfocus --sync "$win" 2>/dev/null || true
click() { xdotool mousemove $((X + $1)) $((Y + $2)); sleep 0.3; xdotool click 1; sleep "${3:-2}"; }
key() { xdotool key --window "$win" "$1"; sleep 1; }
shot() { import -window root "$out/$1.png"; }

click 640 400  # a first click on the empty page gives the window the focus
shot main
click "$GUIDE_X" "$HEADER_Y"; shot guide; key Escape
click "$SETTINGS_X" "$HEADER_Y"; shot settings; click 20 $((HEIGHT - 20))
click "$REMINDER_X" "$REMINDER_Y"; shot reminder; key Escape
click "$STATS_X" "$HEADER_Y" 8; shot statistics; key Escape
click "$START_X" "$START_Y" 6; shot alert
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "window dialogs: exit status $status" >&2; cat "$work/err" >&2; exit 1; }
INNER
# Positions in the 1180 × 800 window (header buttons, the alarm clock of the
# monitor panel, the start button at the foot of the selection panel).
export STATS_X=${STATS_X:-1010} GUIDE_X=${GUIDE_X:-1084} SETTINGS_X=${SETTINGS_X:-1137} HEADER_Y=${HEADER_Y:-61}
export REMINDER_X=${REMINDER_X:-433} REMINDER_Y=${REMINDER_Y:-133} START_X=${START_X:-175} START_Y=${START_Y:-570}
xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$out" "$work" "$store" "$stats"

for name in main statistics guide settings reminder alert; do
  [ -s "$out/$name.png" ] || { echo "window dialogs: no $name screenshot" >&2; exit 1; }
done
echo "window dialogs: screenshots in $out"
