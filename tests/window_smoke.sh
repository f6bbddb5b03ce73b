#!/usr/bin/env bash
# Smoke test of the real desktop window under Xvfb: starts the program, waits
# until the page's first GetState has arrived through the bridge, keeps a
# screenshot, then closes the window with SIGTERM and expects exit status 0.
#   tests/window_smoke.sh [path/to/tingchao] [screenshot.png]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/dev/src/app/tingchao}")"
shot="${2:-artifacts/window.png}"
mkdir -p "$(dirname "$shot")"
shot="$(realpath "$shot")"
for tool in xvfb-run import convert; do
  command -v "$tool" >/dev/null || { echo "window smoke test: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs inside the virtual display (a file: xvfb-run starts it through sh).
cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" shot="$2" work="$3"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
"$bin" >"$work/out" 2>"$work/err" &
pid=$!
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
sleep 2  # let the page paint the answer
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
xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$shot" "$work"

# The window's background colour, and more than a blank window on screen.
background="$(convert "$shot" -format '%[pixel:p{600,500}]' info:)"
colours="$(convert "$shot" -format '%k' info:)"
case "$background" in
  "srgb(235,235,235)" | "rgb(235,235,235)" | "gray(235)" | "grey(235)") ;;
  *) echo "window smoke test: background is $background, want rgb(235,235,235)" >&2; exit 1 ;;
esac
if [ "$colours" -lt 8 ]; then
  echo "window smoke test: the screenshot shows almost nothing ($colours colours)" >&2
  exit 1
fi
echo "window smoke test: first GetState arrived; screenshot in $shot"
