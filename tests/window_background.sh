#!/usr/bin/env bash
# Monitoring in the background, in the real window under Xvfb with a D-Bus
# session bus of its own, against the store simulator: the window is closed
# while monitoring runs (resumed at launch) and the close question answered
# "后台继续监控"; the simulator keeps receiving pickup requests; the WebKit
# processes are gone; a second launch shows the window again; closed once
# more, a find in the background brings the window up by itself.
# The screen after the find is kept (default artifacts/background-alert.png).
#   tests/window_background.sh [path/to/tingchao] [out.png]
# The simulator: TINGCHAO_SIM_BIN, else tools/sim/tingchao-sim of the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/dev/src/app/tingchao}")"
shot="$(realpath -m "${2:-artifacts/background-alert.png}")"
mkdir -p "$(dirname "$shot")"
sim="${TINGCHAO_SIM_BIN:-$(dirname "$bin")/../../tools/sim/tingchao-sim}"
[ -x "$sim" ] || { echo "window background test: no tingchao-sim at $sim" >&2; exit 1; }
sim="$(realpath "$sim")"
for tool in xvfb-run dbus-run-session xdotool cc; do
  command -v "$tool" >/dev/null || { echo "window background test: $tool is missing" >&2; exit 1; }
done
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/window_close" tests/window_close.c -lX11

. tests/still_store.sh
start_still_store "$sim" "$work" "window background test"

# Four watched stores (a round of four requests 3 s apart), resumed at launch.
mkdir -p "$work/config/Corvanto/Tingchao2" "$work/bin"
{
  printf '{"items":['
  sep=""
  for store in "R484 深圳-深圳益田假日广场 深圳 518053" "R761 深圳-深圳万象城 深圳 518001" \
               "R577 广州-天环广场 广州 510620" "R448 北京-王府井 北京 100006"; do
    set -- $store
    printf '%s{"id":"cn:%s:MYEV3CH/A","area":{"Title":"中国大陆","Locale":"zh_CN","ShortCode":"cn"},' "$sep" "$1"
    printf '"store":{"StoreNumber":"%s","CityStoreName":"%s","City":"%s","District":"%s"},' "$1" "$2" "$3" "$4"
    printf '"product":{"Title":"iPhone 16 128GB 黑色","Type":"iphone16","Code":"MYEV3CH/A","PurchasePath":""},'
    printf '"status":"等待","checkedAt":"","detail":""}'
    sep=","
  done
  printf '],"bark":"","resumeOnLaunch":true}\n'
} >"$work/config/Corvanto/Tingchao2/settings.json"
chmod 600 "$work/config/Corvanto/Tingchao2/settings.json"
# The desktop's opener of web addresses only writes the address down.
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
mkdir -p "$work/data/applications"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s/bin/xdg-open %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "$work" >"$work/data/applications/recorder.desktop"
printf '[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n' \
  >"$work/config/mimeapps.list"

cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" work="$2" cn="$3" global="$4" control="$5" shot="$6"
fail() { echo "window background test: $*" >&2; tail -n 30 "$work/app.err" >&2; kill -KILL "$pid" 2>/dev/null; exit 1; }
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export PATH="$work/bin:$PATH" LANG=C.UTF-8
export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$work/data:/usr/share"
export TINGCHAO_STORE_CN_BASE="$cn" TINGCHAO_STORE_GLOBAL_BASE="$global"
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/latest

control_call() {  # METHOD PATH [BODY]: the answer's body
  local answer body="${3:-}"
  exec 3<>"/dev/tcp/127.0.0.1/$control"
  printf '%s %s HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
    "$1" "$2" "${#body}" "$body" >&3
  answer="$(cat <&3)"
  exec 3<&-
  printf '%s\n' "${answer#*$'\r\n\r\n'}"
}
pickups() { control_call GET /requests | sed -n 's/.*"pickup": *\([0-9]*\).*/\1/p'; }
wait_log() {  # TEXT SECONDS
  for _ in $(seq 1 $(( $2 * 10 ))); do
    grep -q "$1" "$work/app.err" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
webkit_children() { ps -o comm= --ppid "$pid" | grep -c WebKit || true; }
close_window() {  # answers the close question with 后台继续监控
  local win dialog
  win=$(xdotool search --onlyvisible --name "墨川听潮 2026" | head -n 1)
  "$work/window_close" "$win"
  dialog=""
  for _ in $(seq 1 50); do
    dialog=$(xdotool search --onlyvisible --name "墨川听潮 2026" | grep -v "^$win\$" | head -n 1 || true)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || fail "no close question"
  sleep 0.5
  xdotool windowfocus "$dialog" 2>/dev/null || true
  xdotool key Return
}

"$bin" >"$work/app.out" 2>"$work/app.err" &
pid=$!
wait_log "first GetState from the page" 60 || fail "the window did not start"
for _ in $(seq 1 100); do
  [ "$(pickups)" -ge 1 ] 2>/dev/null && break
  sleep 0.1
done
[ "$(pickups)" -ge 1 ] || fail "monitoring did not resume at launch"
[ "$(webkit_children)" -ge 1 ] || fail "no WebKit process beside the window"

close_window
wait_log "in the background, the web view freed" 10 || fail "the window did not go into the background"
kill -0 "$pid" || fail "the application ended"
before=$(pickups)
sleep 7
after=$(pickups)
[ "$after" -ge $(( before + 2 )) ] || fail "in the background the store got $before then $after requests"
sleep 1
[ "$(webkit_children)" -eq 0 ] || fail "WebKit processes left in the background: $(ps -o pid=,comm= --ppid "$pid")"
xdotool search --onlyvisible --name "墨川听潮 2026" >/dev/null && fail "a window is still on screen"

# A second launch brings the window back.
timeout 20 "$bin" >"$work/second.out" 2>"$work/second.err" || fail "the second launch failed"
wait_log "back from the background" 10 || fail "the second launch did not bring the window back"
xdotool search --onlyvisible --sync --name "墨川听潮 2026" >/dev/null || fail "no window after the second launch"

# Into the background again; a find there brings the window up.
sleep 2
close_window
wait_log "in the background, the web view freed" 10 || fail "the window did not go into the background again"
n=$(grep -c "in the background, the web view freed" "$work/app.err")
[ "$n" -ge 2 ] || fail "one background only"
for store in R484 R761 R577 R448; do
  control_call POST /stock "{\"store\": \"$store\", \"part\": \"MYEV3CH/A\", \"available\": true}" >/dev/null
done
wait_log "a find in the background, showing the window" 30 || fail "the find did not bring the window up"
xdotool search --onlyvisible --sync --name "墨川听潮 2026" >/dev/null || fail "no window for the find"
for _ in $(seq 1 50); do
  grep -q "/shop/bag" "$work/opened" 2>/dev/null && break
  sleep 0.1
done
grep -q "/shop/bag" "$work/opened" 2>/dev/null || fail "the bag was not opened for the find"
sleep 4
import -window root "$shot"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
INNER
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$work" "$cn" "$global" "$control_port" "$shot"
echo "window background test: closed into the background, monitoring went on, WebKit processes freed, a second launch and a find brought the window back"
