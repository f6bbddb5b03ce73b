#!/usr/bin/env bash
# Takes the screenshot of the AppStream metadata from the real window under
# Xvfb: the release build against the store simulator (a still store on
# loopback, so the catalog refreshed from its pages is on screen), a watch
# list of four targets, every other outside address a closed loopback port;
# then the window scaled down to 800 px.
#   packaging/screenshot.sh [path/to/tingchao] [out.png]
# The simulator: TINGCHAO_SIM_BIN, else the dev or ci build's tingchao-sim
# (the release build has none).
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/release/src/app/tingchao}")"
out="$(realpath -m "${2:-packaging/screenshots/main-window.png}")"
sim="${TINGCHAO_SIM_BIN:-}"
for candidate in build/dev/tools/sim/tingchao-sim build/ci/tools/sim/tingchao-sim; do
  [ -n "$sim" ] || { [ -x "$candidate" ] && sim="$candidate"; } || true
done
[ -x "$bin" ] || { echo "screenshot: no program at $bin (cmake --build --preset release)" >&2; exit 1; }
[ -n "$sim" ] && [ -x "$sim" ] ||
  { echo "screenshot: no tingchao-sim (cmake --build --preset dev --target tingchao-sim, or TINGCHAO_SIM_BIN)" >&2; exit 1; }
sim="$(realpath "$sim")"
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/pixel_wait" bench/ui_pixel_wait.c -lX11

. tests/still_store.sh
start_still_store "$sim" "$work" "screenshot"

mkdir -p "$work/config/Corvanto/Tingchao2" "$work/bin" "$(dirname "$out")"
python3 - "$work/config/Corvanto/Tingchao2/settings.json" <<'PY'
import json, sys
def target(store, name, city, district, part, title, kind):
    return {"id": f"cn:{store}:{part}",
            "area": {"Title": "中国大陆", "Locale": "zh_CN", "ShortCode": "cn"},
            "store": {"StoreNumber": store, "CityStoreName": name, "Province": "广东",
                      "City": city, "District": district},
            "product": {"Title": title, "Type": kind, "Code": part, "PurchasePath": ""},
            "status": "等待", "checkedAt": "", "detail": ""}
doc = {"items": [target("R484", "深圳-深圳益田假日广场", "深圳", "518053", "MYEV3CH/A", "iPhone 16 128GB 黑色", "iphone16"),
                 target("R761", "深圳-深圳万象城", "深圳", "518001", "MYEV3CH/A", "iPhone 16 128GB 黑色", "iphone16"),
                 target("R577", "广州-天环广场", "广州", "510620", "MYEV3CH/A", "iPhone 16 128GB 黑色", "iphone16"),
                 target("R639", "广州-珠江新城", "广州", "510623", "MLVQ3CH/A", "iPhone 16 128GB 白色", "iphone16")],
       "bark": ""}
json.dump(doc, open(sys.argv[1], "w"), ensure_ascii=False, indent=2)
PY
chmod 600 "$work/config/Corvanto/Tingchao2/settings.json"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" work="$2" cn="$3" global="$4"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" HOME="$work" PATH="$work/bin:$PATH"
export TINGCHAO_STORE_CN_BASE="$cn" TINGCHAO_STORE_GLOBAL_BASE="$global"
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/latest
"$bin" >"$work/out" 2>"$work/err" &
pid=$!
# The catalog is on screen once a point of the monitor card shows white,
# without the loading cover over it.
"$work/pixel_wait" 700 400 ffffff 60 >/dev/null || { cat "$work/err" >&2; kill -KILL "$pid"; exit 1; }
sleep 4  # the refreshed catalog and the shop rack settle
import -window root "$work/full.png"
kill -TERM "$pid"
wait "$pid"
INNER
xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$work" "$cn" "$global"
# The window is at the top left of the screen; keep it, scaled for the store.
size="$(convert "$work/full.png" -trim -format '%wx%h' info:)"
convert "$work/full.png" -crop "$size+0+0" +repage -resize 800x -strip -colors 128 "$out"
echo "screenshot: $out ($(identify -format '%wx%h' "$out"), $(stat -c %s "$out") bytes)"
