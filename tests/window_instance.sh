#!/usr/bin/env bash
# One instance per user, in the real window under Xvfb with a D-Bus session
# bus of its own: a second launch exits at once and the first window is
# presented (its back end says so; still one window on screen); headless mode
# on the same configuration folder is refused with the holder's process id;
# the window shows the application's icon from the icon theme (its
# _NET_WM_ICON is set from the theme's com.corvanto.Tingchao) and carries the
# class the desktop entry names. Every outside address is a closed loopback
# port.
#   tests/window_instance.sh [path/to/tingchao]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/dev/src/app/tingchao}")"
for tool in xvfb-run dbus-run-session xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "window instance test: $tool is missing" >&2; exit 1; }
done
work="$(mktemp -d)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT  # KEEP=1 keeps the logs
mkdir -p "$work/config/Corvanto/Tingchao2" "$work/data/icons/hicolor/48x48/apps" "$work/bin"
cp packaging/icons/com.corvanto.Tingchao-48.png \
  "$work/data/icons/hicolor/48x48/apps/com.corvanto.Tingchao.png"
printf '#!/bin/sh\necho "$1" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" work="$2"
fail() { echo "window instance test: $*" >&2; kill -KILL "$pid" 2>/dev/null; exit 1; }
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_DIRS="$work/data:/usr/share" PATH="$work/bin:$PATH" LANG=C.UTF-8
export TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9 TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/latest
"$bin" >"$work/first.out" 2>"$work/first.err" &
pid=$!
for _ in $(seq 1 300); do
  grep -q "first GetState from the page" "$work/first.err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
grep -q "first GetState from the page" "$work/first.err" || { cat "$work/first.err" >&2; fail "the first window did not start"; }
win=$(xdotool search --sync --name "墨川听潮 2026" | head -n 1)

# The second launch: hands over and exits.
status=0
timeout 20 "$bin" >"$work/second.out" 2>"$work/second.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/second.err" >&2; fail "the second launch exited with $status"; }
grep -q "already running: its window was brought forward" "$work/second.err" ||
  { cat "$work/second.err" >&2; fail "the second launch did not say where it went"; }
grep -q "first GetState" "$work/second.err" && fail "the second launch ran a page of its own"
for _ in $(seq 1 50); do
  grep -q "activated again, presenting the window" "$work/first.err" && break
  sleep 0.1
done
grep -q "activated again, presenting the window" "$work/first.err" || fail "the first window was not presented"
windows=$(xdotool search --name "墨川听潮 2026" | wc -l)
[ "$windows" -eq 1 ] || fail "$windows windows on screen"

# Headless mode on the same folder is refused while the window runs.
status=0
timeout 20 "$bin" --headless --listen 127.0.0.1:0 >"$work/headless.out" 2>"$work/headless.err" || status=$?
[ "$status" -eq 1 ] || fail "headless beside the window exited with $status"
grep -q "another instance (process $pid) is already running on the configuration folder" "$work/headless.err" ||
  { cat "$work/headless.err" >&2; fail "headless beside the window did not say why"; }
[ -s "$work/headless.out" ] && fail "headless beside the window listened"

# The application's icon from the theme and the desktop entry's window class.
xprop -id "$win" _NET_WM_ICON | grep -q "_NET_WM_ICON(CARDINAL) =" || fail "the window has no icon"
xprop -id "$win" WM_CLASS | grep -q '"tingchao"' || fail "window class: $(xprop -id "$win" WM_CLASS)"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/first.err" >&2; echo "window instance test: exit status $status" >&2; exit 1; }
INNER
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$work"
echo "window instance test: the second launch brought the first window forward; headless on its folder refused; icon and class set"
