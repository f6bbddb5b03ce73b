#!/usr/bin/env bash
# Builds the Debian package of the application and checks it:
#   scripts/package.sh [preset]   -> build/package/tingchao_<version>_amd64.deb
# The preset is "release" for the package to ship; the test command checks
# the packaging on its "ci" build instead of building the release as well.
# Steps: release build (front end embedded), CPack's DEB generator with
# dependencies from dpkg-shlibdeps, then desktop-file-validate, appstreamcli
# validate, lintian (no errors allowed) and packaging/package_test.sh, which
# unpacks the package into a temporary root and runs it from there; with a
# build that has tests, packaging/package_update_test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

preset="${1:-release}"
build="build/$preset"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
# Dependencies by dpkg-shlibdeps, of the executable and of the window module
# it carries inside itself and loads at run time (invisible to CPack's own
# dpkg-shlibdeps run); one run merges both. dpkg-shlibdeps wants a
# debian/control beside it.
exe="$build/src/app/tingchao"
module="$build/src/shell/gtk/libtingchao_window.so"
[ -f "$module" ] || { echo "package: $module is missing (a build without the window?)" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/debian" && touch "$scratch/debian/control"
depends="$(cd "$scratch" && dpkg-shlibdeps -O "$(realpath "$OLDPWD/$exe")" \
  "$(realpath "$OLDPWD/$module")" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p build/package
rm -f build/package/tingchao_*_amd64.deb
(cd build/package && cpack --config "../$preset/CPackConfig.cmake" -G DEB \
  -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D CPACK_DEBIAN_PACKAGE_DEPENDS="$depends")
deb="$(ls -t build/package/tingchao_*_amd64.deb | head -1)"
echo "package: $deb"

desktop-file-validate packaging/com.corvanto.Tingchao.desktop
appstreamcli validate --no-net packaging/com.corvanto.Tingchao.metainfo.xml
# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
packaging/package_test.sh "$deb"
# A build with tests also takes its package through an update the whole way
# (offered as the next release, verified, handed to the package manager's
# stand-ins, restarted).
host="$build/tests/fakes/fake_release_host"
if [ -x "$host" ]; then packaging/package_update_test.sh "$deb" "$host"; fi

# The statistics service's own package (tingchao-stats), from the same build:
# systemd-analyze verify on its unit and lintian on the package.
packaging/stats/build-deb.sh "$build"
