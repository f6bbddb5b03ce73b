#!/usr/bin/env bash
# Offers a built package as the next release and takes the program it
# installed the whole way: the program, unpacked into a temporary root, finds
# the package on a loopback release host (the same file, its version raised
# to the next patch), downloads and verifies it, hands it to apt-get through
# pkexec (both stand-ins that write down their calls; the stand-in apt-get
# unpacks the package into a second temporary root), quits, and is started
# again by its launcher. The package apt-get received runs --version.
# Needs a build with tests (its program reads TINGCHAO_TEST_UPDATE_TOOLS and
# TINGCHAO_TEST_TRUST_LOOPBACK; a release build has no such code).
#   packaging/package_update_test.sh PACKAGE.deb FAKE_RELEASE_HOST
set -euo pipefail
deb="$(realpath "$1")"
host_bin="$(realpath "$2")"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package update test: $*" >&2
  for f in "$work"/*.err "$work/calls" "$work/cache/Corvanto/Tingchao2/update.log"; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

version="$(dpkg-deb -f "$deb" Version)"
IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"
offered="$work/tingchao_${newer}_amd64.deb"
dpkg-deb -R "$deb" "$work/tree"
sed -i "s/^Version: .*/Version: $newer/" "$work/tree/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -b "$work/tree" "$offered" >/dev/null
rm -rf "$work/tree"

root="$work/root"
installed="$work/installed"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin/tingchao"
mkdir -p "$work/tools" "$work/tmp" "$installed"
cat >"$work/tools/pkexec" <<SH
#!/bin/sh
printf '%s\n' "pkexec \$*" >>'$work/calls'
exec "\$@"
SH
cat >"$work/tools/apt-get" <<SH
#!/bin/sh
printf '%s\n' "apt-get \$*" >>'$work/calls'
exec dpkg-deb -x "\$3" '$installed'
SH
cat >"$work/tools/dpkg-query" <<SH
#!/bin/sh
printf 'tingchao: %s\n' "\$2"
SH
chmod 0755 "$work/tools/"*

"$host_bin" --tag "v$newer" --deb "$offered" >"$work/host.out" 2>"$work/host.err" &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening ' "$work/host.out" 2>/dev/null && break; sleep 0.1; done
releases="$(sed -n 's/^listening //p' "$work/host.out")"
[ -n "$releases" ] || fail "the release host did not start"

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
call() {
  curl -fsS -X POST -H 'X-Tingchao-Token: package-update-test' -H 'Content-Type: application/json' \
    --data '[]' "http://127.0.0.1:$port/api/call/$1"
}
home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" \
  TINGCHAO_TOKEN=package-update-test \
  TINGCHAO_STORE_CN_BASE=http://127.0.0.1:9 TINGCHAO_STORE_GLOBAL_BASE=http://127.0.0.1:9 \
  TINGCHAO_STATS_BASE=http://127.0.0.1:9 \
  TINGCHAO_RELEASE_API="$releases/repos/corvanto/tingchao/releases/latest" \
  TINGCHAO_TEST_UPDATE_TOOLS="$work/tools" TINGCHAO_TEST_TRUST_LOOPBACK=1 \
  "$bin" --headless --listen "127.0.0.1:$port" >"$work/app.out" 2>"$work/app.err" &
app=$!
pids+=("$app")
for _ in $(seq 1 100); do grep -q '^listening ' "$work/app.out" 2>/dev/null && break; sleep 0.1; done

check="$(call CheckForUpdates)" || fail "CheckForUpdates failed"
case "$check" in
  *'"latestVersion":"'"$newer"'"'*'"available":true'*'"canInstall":true'*) ;;
  *) fail "CheckForUpdates answered $check" ;;
esac
answer="$(call InstallUpdate)" || fail "InstallUpdate failed"
[ "$answer" = '{"result":null}' ] || fail "InstallUpdate answered $answer"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status after installing"

grep -qx "pkexec /.*/apt-get install -y /.*/tingchao_${newer}_amd64.deb" "$work/calls" ||
  fail "pkexec was not asked to run apt-get on the package"
grep -qx "apt-get install -y /.*/tingchao_${newer}_amd64.deb" "$work/calls" || fail "apt-get did not run"
[ "$(dpkg-deb -f "$offered" Version)" = "$newer" ] || fail "the offered package is not $newer"
out="$("$installed/usr/bin/tingchao" --version)" || fail "the installed program does not run"
[ "$out" = "tingchao $version" ] || fail "--version says $out"

# The launcher starts the program again once this one has ended: it answers
# on the same address.
for _ in $(seq 1 100); do call GetState >/dev/null 2>&1 && break; sleep 0.1; done
call GetState | grep -q '"phase":"已暂停"' || fail "the program did not start again"
for p in /proc/[0-9]*; do
  if [ "$(readlink "$p/exe" 2>/dev/null)" = "$bin" ]; then
    kill -TERM "${p#/proc/}"
    pids+=("${p#/proc/}")
  fi
done
echo "package update test: $(basename "$deb") offered as $newer: verified, handed to pkexec apt-get, restarted; the installed package runs --version"
