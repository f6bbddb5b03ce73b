#!/usr/bin/env bash
# A find's system notification from the real window under Xvfb, with a
# session bus of its own and a notification service on it
# (tests/fakes/notification_service.c): a click on the start button finds
# stock at a loopback store (tests/window_dialogs_fakes.mjs); the
# notification must be critical, never expire, carry the application's icon
# and desktop entry and the action "前往购物袋", and pressing that action
# (the service does it) opens the bag a second time, after the alert step's
# own opening. All traffic stays on 127.0.0.1.
#   tests/window_notification.sh [path/to/tingchao]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/dev/src/app/tingchao}")"
for tool in xvfb-run dbus-run-session xdotool node cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "window notification: $tool is missing" >&2; exit 1; }
done
work="$(mktemp -d)"
fakes_pid=""
cleanup() {
  if [ -n "$fakes_pid" ]; then kill "$fakes_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck disable=SC2046
cc -O2 -o "$work/notification_service" tests/fakes/notification_service.c \
  $(pkg-config --cflags --libs gio-2.0)
cc -O2 -o "$work/pixel_wait" bench/ui_pixel_wait.c -lX11

node tests/window_dialogs_fakes.mjs >"$work/fakes" &
fakes_pid=$!
for _ in $(seq 1 50); do
  [ "$(wc -l <"$work/fakes")" -ge 2 ] && break
  sleep 0.1
done
store=$(awk '$1 == "store" {print $2}' "$work/fakes")
stats=$(awk '$1 == "stats" {print $2}' "$work/fakes")
[ -n "$store" ] && [ -n "$stats" ] || { echo "window notification: the fake services did not start" >&2; exit 1; }

mkdir -p "$work/config/Corvanto/Tingchao2" "$work/bin"
cat >"$work/config/Corvanto/Tingchao2/settings.json" <<'JSON'
{"items":[{"id":"cn:R761:MYEV3CH/A","area":{"Title":"中国大陆","Locale":"zh_CN","ShortCode":"cn"},
"store":{"StoreNumber":"R761","CityStoreName":"深圳-深圳万象城","Province":"广东","City":"深圳","District":"518001"},
"product":{"Title":"iPhone 16 128GB 黑色","Type":"iphone16","Code":"MYEV3CH/A","PurchasePath":""},
"status":"等待","checkedAt":"","detail":""}],"bark":""}
JSON
chmod 600 "$work/config/Corvanto/Tingchao2/settings.json"
# The default browser (GIO looks it up by the https scheme's handler) only
# writes the address down.
mkdir -p "$work/data/applications"
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/bin/browser"
chmod +x "$work/bin/browser"
printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=%s/bin/browser %%u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n' \
  "$work" >"$work/data/applications/test-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\n' \
  >"$work/config/mimeapps.list"

cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" work="$2" store="$3" stats="$4"
fail() { echo "window notification: $*" >&2; kill -KILL "$pid" "$service" 2>/dev/null; exit 1; }
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" PATH="$work/bin:$PATH"
export XDG_DATA_DIRS="$work/data:/usr/share" XDG_DATA_HOME="$work/data-home"
export TINGCHAO_STORE_CN_BASE="$store" TINGCHAO_STORE_GLOBAL_BASE="$store" TINGCHAO_STATS_BASE="$stats"
export TINGCHAO_RELEASE_API="$stats/repos/corvanto/tingchao/releases/latest"
"$work/notification_service" "$work/notified" >"$work/service.out" &
service=$!
pid=""
for _ in $(seq 1 50); do grep -q ready "$work/service.out" && break; sleep 0.1; done
grep -q ready "$work/service.out" || fail "the notification service did not start"
"$bin" >"$work/out" 2>"$work/err" &
pid=$!
"$work/pixel_wait" 700 400 ffffff 60 >/dev/null || { cat "$work/err" >&2; fail "the page did not show"; }
sleep 2
win=$(xdotool search --sync --name "墨川听潮 2026" | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + START_X)) $((Y + START_Y)); sleep 0.3; xdotool click 1
for _ in $(seq 1 150); do
  [ -f "$work/opened" ] && [ "$(wc -l <"$work/opened")" -ge 2 ] && break
  sleep 0.2
done
[ -s "$work/notified" ] || { cat "$work/err" >&2; fail "no notification was posted"; }
IFS=$'\t' read -r icon summary body urgency entry expire actions <"$work/notified"
[ "$icon" = com.corvanto.Tingchao ] || fail "icon: $icon"
[ "$summary" = 有货提醒 ] || fail "summary: $summary"
[ "$body" = "深圳-深圳万象城 iPhone 16 128GB 黑色" ] || fail "body: $body"
[ "$urgency" = 2 ] || fail "urgency $urgency, not critical"
[ "$entry" = com.corvanto.Tingchao ] || fail "desktop-entry: $entry"
[ "$expire" = 0 ] || fail "expires after $expire ms"
case "|$actions|" in *"|bag|前往购物袋|"*) ;; *) fail "actions: $actions" ;; esac
opened=$(grep -c '/shop/bag$' "$work/opened" || true)
[ "$opened" -eq 2 ] || { cat "$work/opened" >&2; fail "the bag opened $opened times, not twice (alert, then the action)"; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
kill "$service" 2>/dev/null
[ "$status" -eq 0 ] || fail "exit status $status"
INNER
export START_X=${START_X:-175} START_Y=${START_Y:-570}
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$work" "$store" "$stats"
echo "window notification: a find was notified critical, with icon, desktop entry and the bag action, which opened the bag"
