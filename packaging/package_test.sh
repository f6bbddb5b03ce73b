#!/usr/bin/env bash
# Unpacks a built package into a temporary root and runs the program from
# there: --version, then headless mode on loopback (the listening line, the
# page, one call through the bridge, exit 0 on SIGTERM). Also checks that the
# desktop entry, icons and metadata landed where desktops look for them.
#   packaging/package_test.sh build/package/tingchao_<version>_amd64.deb
set -euo pipefail
deb="$(realpath "$1")"
root="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin/tingchao"
[ -x "$bin" ] || fail "no /usr/bin/tingchao"
for f in usr/share/applications/com.corvanto.Tingchao.desktop \
         usr/share/metainfo/com.corvanto.Tingchao.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/com.corvanto.Tingchao.svg \
         usr/share/icons/hicolor/48x48/apps/com.corvanto.Tingchao.png \
         usr/share/icons/hicolor/128x128/apps/com.corvanto.Tingchao.png \
         usr/share/icons/hicolor/256x256/apps/com.corvanto.Tingchao.png \
         usr/share/doc/tingchao/copyright usr/share/man/man1/tingchao.1.gz \
         usr/lib/systemd/user/tingchao-headless.service; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
# The user unit, with its program at the unpacked place.
sed "s|/usr/bin/tingchao|$bin|" "$root/usr/lib/systemd/user/tingchao-headless.service" \
  >"$root/tingchao-headless.service"
systemd-analyze verify --man=no "$root/tingchao-headless.service" ||
  fail "systemd-analyze verify refuses the user unit"
version="$(dpkg-deb -f "$deb" Version)"
[ "$("$bin" --version)" = "tingchao $version" ] || fail "--version says $("$bin" --version)"
dpkg-deb -f "$deb" Depends | grep -q 'libcurl' || fail "Depends lacks libcurl: $(dpkg-deb -f "$deb" Depends)"

home="$root/home"
mkdir -p "$home"
out="$root/headless.out"
# Loopback only: every outside address points at a closed local port.
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  TINGCHAO_TOKEN=package-test \
  TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9 TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9 \
  TINGCHAO_STATS_BASE=http://127.0.0.1:9 TINGCHAO_RELEASE_API=http://127.0.0.1:9/latest \
  "$bin" --headless --listen 127.0.0.1:0 >"$out" 2>"$root/headless.err" &
pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening ' "$out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
line="$(head -1 "$out")"
case "$line" in
  "listening http://127.0.0.1:"*"/?token=package-test") ;;
  *) cat "$root/headless.err" >&2; fail "unexpected first line: $line" ;;
esac
base="${line#listening }"
base="${base%%/\?*}"
curl -fsS "$base/" | grep -q 'window, "Desktop"' || fail "the page lacks its proxy script"
state="$(curl -fsS -X POST -H 'X-Tingchao-Token: package-test' -H 'Content-Type: application/json' \
  --data '[]' "$base/api/call/GetState")"
echo "$state" | grep -q '"phase":"已暂停"' || fail "GetState answered $state"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
echo "package test: $(basename "$deb") installs and runs (--version, headless mode) from a temporary root"
