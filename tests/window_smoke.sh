#!/usr/bin/env bash
# Smoke test of the real desktop window under Xvfb: starts the store
# simulator (a still store: nothing in stock, no throttles) and the program
# pointed at it with three watched stores, waits until the page's first
# GetState has arrived through the bridge and the catalog refreshed from the
# simulated store's pages is on screen, keeps a screenshot, checks that the
# store-list and buy pages were read, then closes the window with SIGTERM
# and expects exit status 0. Every address is on 127.0.0.1.
#   tests/window_smoke.sh [path/to/tingchao] [screenshot.png]
# The simulator: TINGCHAO_SIM_BIN, else tools/sim/tingchao-sim of the
# program's build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/dev/src/app/tingchao}")"
shot="${2:-artifacts/window.png}"
sim="${TINGCHAO_SIM_BIN:-$(dirname "$bin")/../../tools/sim/tingchao-sim}"
[ -x "$sim" ] || { echo "window smoke test: no tingchao-sim at $sim (set TINGCHAO_SIM_BIN)" >&2; exit 1; }
sim="$(realpath "$sim")"
mkdir -p "$(dirname "$shot")"
shot="$(realpath "$shot")"
for tool in xvfb-run import convert; do
  command -v "$tool" >/dev/null || { echo "window smoke test: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/pixel_wait" bench/ui_pixel_wait.c -lX11

. tests/still_store.sh
start_still_store "$sim" "$work" "window smoke test" --page-filler 16384

# GET on the simulator's control interface; the answer's body.
control_get() {
  local answer
  exec 3<>"/dev/tcp/127.0.0.1/$control_port"
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$1" >&3
  answer="$(cat <&3)"
  exec 3<&-
  printf '%s\n' "${answer#*$'\r\n\r\n'}"
}

# Three watched stores.
mkdir -p "$work/config/Corvanto/Tingchao2"
{
  printf '{"items":['
  sep=""
  for store in "R484 深圳-深圳益田假日广场 深圳 518053" "R761 深圳-深圳万象城 深圳 518001" "R577 广州-天环广场 广州 510620"; do
    set -- $store
    printf '%s{"id":"cn:%s:MYEV3CH/A","area":{"Title":"中国大陆","Locale":"zh_CN","ShortCode":"cn"},' "$sep" "$1"
    printf '"store":{"StoreNumber":"%s","CityStoreName":"%s","Province":"广东","City":"%s","District":"%s"},' "$1" "$2" "$3" "$4"
    printf '"product":{"Title":"iPhone 16 128GB 黑色","Type":"iphone16","Code":"MYEV3CH/A","PurchasePath":""},'
    printf '"status":"等待","checkedAt":"","detail":""}'
    sep=","
  done
  printf '],"bark":""}\n'
} >"$work/config/Corvanto/Tingchao2/settings.json"
chmod 600 "$work/config/Corvanto/Tingchao2/settings.json"
# The desktop opener only writes the address down.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# Runs inside the virtual display (a file: xvfb-run starts it through sh).
cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" shot="$2" work="$3" cn="$4" global="$5"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" PATH="$work/bin:$PATH"
# The store is the simulator; nothing listens on the discard port, where the
# other services go: no traffic leaves loopback.
export TINGCHAO_STORE_CN_BASE="$cn" TINGCHAO_STORE_GLOBAL_BASE="$global"
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/releases/latest
"$bin" >"$work/out" 2>"$work/err" &
pid=$!
# The catalog is on screen once a point of the monitor card shows white,
# without the loading cover (#f4f4f2) over it.
"$work/pixel_wait" 700 400 ffffff 60 >/dev/null &
cover=$!
arrived=0
for _ in $(seq 1 300); do  # up to 60 s
  if grep -q "first GetState from the page" "$work/err"; then arrived=1; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.2
done
if [ "$arrived" -ne 1 ]; then
  echo "window smoke test: the page's GetState did not arrive" >&2
  cat "$work/err" >&2
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
if ! wait "$cover"; then
  echo "window smoke test: the catalog did not show" >&2
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
sleep 5  # the snapshot and the refreshed catalog after the first paint
import -window root "$shot" || exit 1
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "window smoke test: exit status $status after SIGTERM" >&2
  cat "$work/err" >&2
  exit 1
fi
if [ -s "$work/out" ]; then
  echo "window smoke test: unexpected standard output:" >&2
  cat "$work/out" >&2
  exit 1
fi
INNER
xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$shot" "$work" "$cn" "$global"

# The catalog on screen was refreshed from the simulated store: its
# store-list page and the six buy pages of cn were read, none refused.
report="$(control_get /requests)"
pages="$(grep -o '"page":[0-9]*' <<<"$report" | head -n 1 | cut -d: -f2)"
refused="$(grep -o '"status":[0-9]*' <<<"$report" | grep -vc '"status":200' || true)"
if [ "${pages:-0}" -lt 7 ] || [ "$refused" -ne 0 ]; then
  echo "window smoke test: the catalog was not read from the simulated store:" >&2
  printf '%s\n' "$report" >&2
  exit 1
fi

# The page's background colour beside the cards, and more than a blank window on screen.
background="$(convert "$shot" -format '%[pixel:p{5,300}]' info:)"
colours="$(convert "$shot" -format '%k' info:)"
case "$background" in
  "srgb(235,235,235)" | "rgb(235,235,235)" | "gray(235)" | "grey(235)") ;;
  *) echo "window smoke test: background is $background, want rgb(235,235,235)" >&2; exit 1 ;;
esac
if [ "$colours" -lt 8 ]; then
  echo "window smoke test: the screenshot shows almost nothing ($colours colours)" >&2
  exit 1
fi
echo "window smoke test: first GetState arrived, catalog read from the simulated store ($pages pages); screenshot in $shot"
