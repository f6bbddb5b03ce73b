#!/usr/bin/env bash
# Takes the screenshot of the AppStream metadata from the real window under
# Xvfb: a watch list of three targets, every outside address pointed at a
# closed loopback port, then the window scaled down to 800 px.
#   packaging/screenshot.sh [path/to/tingchao] [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/dev/src/app/tingchao}")"
out="$(realpath -m "${2:-packaging/screenshots/main-window.png}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/Corvanto/Tingchao2" "$(dirname "$out")"
python3 - "$work/config/Corvanto/Tingchao2/settings.json" <<'PY'
import json, sys
def target(store, name, part, title):
    return {"id": f"cn:{store}:{part}",
            "area": {"Title": "中国大陆", "Locale": "zh_CN", "ShortCode": "cn"},
            "store": {"StoreNumber": store, "CityStoreName": name},
            "product": {"Title": title, "Type": "iphone18pro", "Code": part},
            "status": "等待", "checkedAt": "", "detail": ""}
doc = {"items": [target("R683", "上海-环球港", "MG8J4CH/A", "iPhone 18 Pro 256GB 深蓝色"),
                 target("R448", "北京-王府井", "MG8H4CH/A", "iPhone 18 Pro 256GB 银色"),
                 target("R580", "成都-太古里", "MG8K4CH/A", "iPhone 18 Pro Max 512GB 宇宙橙色")],
       "bark": ""}
json.dump(doc, open(sys.argv[1], "w"), ensure_ascii=False, indent=2)
PY
cat >"$work/inner.sh" <<'INNER'
set -u
bin="$1" shot="$2" work="$3"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" HOME="$work"
export TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9 TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9
export TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/latest
"$bin" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 300); do
  grep -q "first GetState from the page" "$work/err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
sleep 8  # the page paints and the failed catalog refresh settles
import -window root "$work/full.png"
kill -TERM "$pid"
wait "$pid"
INNER
xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/inner.sh" "$bin" "$out" "$work"
# The window is at the top left of the screen; keep it, scaled for the store.
size="$(convert "$work/full.png" -trim -format '%wx%h' info:)"
convert "$work/full.png" -crop "$size+0+0" +repage -resize 800x -strip -colors 128 "$out"
echo "screenshot: $out ($(identify -format '%wx%h' "$out"), $(stat -c %s "$out") bytes)"
