#!/usr/bin/env bash
# Installs what building, running and testing Tingchao needs on Debian 12:
# the apt packages (without recommends) and the front end's npm packages.
#   scripts/install-deps.sh          everything
#   scripts/install-deps.sh --build  only what building and running need
#   scripts/install-deps.sh --frontend  only the front end's npm packages
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-}"

build_pkgs=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libssl-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libnotify-dev libayatana-appindicator3-dev
  libsqlite3-dev libpq-dev
  libmicrohttpd-dev libicu-dev
  fonts-wqy-microhei fonts-noto-color-emoji
)
test_pkgs=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  clang clang-format libclang-rt-14-dev
  xvfb xauth imagemagick chromium
  zip unzip openssl procps
  postgresql
  sqlite3 postgresql-client systemd
  dpkg-dev file lintian desktop-file-utils appstream librsvg2-bin devscripts
  dbus x11-utils systemd
  xdotool
)

pkgs=("${build_pkgs[@]}")
# The machine's own Node.js (with npm) is used when there is one.
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
[ "$mode" = "--build" ] || pkgs+=("${test_pkgs[@]}")
[ "$mode" != "--frontend" ] || pkgs=()

missing=()
for p in ${pkgs[@]+"${pkgs[@]}"}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end's packages, only when missing or older than the lock file
# (npm writes node_modules/.package-lock.json at each install): a finished
# tree installs nothing and needs no network.
if [ -f frontend/package-lock.json ]; then
  marker=frontend/node_modules/.package-lock.json
  if [ ! -f "$marker" ] || [ frontend/package-lock.json -nt "$marker" ]; then
    # From the local cache where it can: a machine without network that has
    # installed them once installs them again.
    (cd frontend && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
  fi
fi
