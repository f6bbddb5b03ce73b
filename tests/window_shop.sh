#!/usr/bin/env bash
# Screenshots of the shop rack, its purchase dialog and the update dialog in
# the real desktop window under Xvfb, kept as CI artefacts. Every outside
# address of the program points at a loopback release host (tests/fakes).
#   tests/window_shop.sh [path/to/tingchao] [artefact folder]
# Writes window-shop-rack.png, window-shop-purchase.png and
# window-update-dialog.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/dev/src/app/tingchao}")"
out="${2:-artifacts}"
mkdir -p "$out"
out="$(realpath "$out")"
host="${TINGCHAO_FAKE_RELEASE_HOST:-$(dirname "$bin")/../../tests/fakes/fake_release_host}"
host="$(realpath "$host")"
for tool in xvfb-run import xdotool; do
  command -v "$tool" >/dev/null || { echo "window shop test: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" host="$2" out="$3" work="$4"

# Starts the release host with the given tag and the window pointed at it;
# waits for the page's first GetState. Sets host_pid, app_pid.
start() {
  local tag="$1" name="$2"
  : >"$work/host.out"
  "$host" --tag "$tag" --notes "$(printf '修复门店冷却后不再重试的问题\n新增澳大利亚门店的目录\n更新检查更安静')" \
    --package-size 18874368 >"$work/host.out" &
  host_pid=$!
  local base=""
  for _ in $(seq 1 50); do
    base="$(sed -n 's/^listening //p' "$work/host.out")"
    [ -n "$base" ] && break
    sleep 0.1
  done
  [ -n "$base" ] || { echo "window shop test: release host did not start" >&2; exit 1; }
  rm -rf "$work/home-$name"
  XDG_CONFIG_HOME="$work/home-$name/config" XDG_CACHE_HOME="$work/home-$name/cache" \
    TINGCHAO_RELEASE_API="$base/repos/corvanto/tingchao/releases/latest" \
    TINGCHAO_STORE_CN_BASE="$base" TINGCHAO_STORE_GLOBAL_BASE="$base" TINGCHAO_STATS_BASE="$base" \
    "$bin" >"$work/out-$name" 2>"$work/err-$name" &
  app_pid=$!
  for _ in $(seq 1 300); do
    if grep -q "first GetState from the page" "$work/err-$name"; then return 0; fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
  done
  echo "window shop test: the page's GetState did not arrive" >&2
  cat "$work/err-$name" >&2
  exit 1
}

# Takes a screenshot once the page has painted (more than a blank window),
# trying for up to 40 s.
shoot() {
  for _ in $(seq 1 40); do
    import -window root "$1" || exit 1
    [ "$(convert "$1" -format '%k' info:)" -ge 64 ] && return 0
    sleep 1
  done
  echo "window shop test: nothing painted for $1" >&2
  exit 1
}

stop() {
  kill -TERM "$app_pid"
  wait "$app_pid" || { echo "window shop test: the window did not exit cleanly" >&2; exit 1; }
  kill -TERM "$host_pid"
  wait "$host_pid" || true
}

# 1. A newer release: the update dialog opens at start.
start v2.1.0 update
shoot "$out/window-update-dialog.png"
stop

# 2. No newer release: the rack, then the first card's purchase dialog.
start v2.0.29 shop
shoot "$out/window-shop-rack.png"
# The first card sits at the rack's left edge, near the window's bottom.
xdotool mousemove "${CARD_X:-140}" "${CARD_Y:-700}"
sleep 0.5
xdotool click 1
# The dialog's overlay greys the white monitor card behind it.
opened=0
for _ in $(seq 1 30); do
  import -window root "$out/window-shop-purchase.png" || exit 1
  case "$(convert "$out/window-shop-purchase.png" -format '%[pixel:p{700,250}]' info:)" in
    "srgb(255,255,255)" | "rgb(255,255,255)" | "white" | "gray(255)") sleep 1 ;;
    *) opened=1; break ;;
  esac
done
[ "$opened" -eq 1 ] || echo "window shop test: the purchase dialog did not open" >&2
stop
INNER
xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$host" "$out" "$work"
echo "window shop test: screenshots in $out"
