#!/usr/bin/env bash
# Builds the Debian package of the statistics service from a build folder
# and checks it:
#   packaging/stats/build-deb.sh build/release  -> build/package/tingchao-stats_<version>_amd64.deb
# The files come from the build's "stats" install component; the change log
# and manual page are compressed here, the control file written from the
# program's own version and dpkg-shlibdeps. Then systemd-analyze verify on
# the unit and lintian on the package (no errors allowed).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:?usage: build-deb.sh BUILD_DIR}"
exe="$build/src/stats/tingchao-stats"
[ -x "$exe" ] || { echo "stats package: $exe is missing" >&2; exit 1; }
version="$("$exe" --version | sed -n 's/^tingchao-stats //p')"
[ -n "$version" ] || { echo "stats package: no version from $exe" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
root="$stage/root"
DESTDIR="$root" cmake --install "$build" --component stats --prefix /usr --strip >/dev/null
doc="$root/usr/share/doc/tingchao-stats"
gzip -9nc packaging/stats/changelog >"$doc/changelog.gz"
mkdir -p "$root/usr/share/man/man8"
gzip -9nc packaging/stats/tingchao-stats.8 >"$root/usr/share/man/man8/tingchao-stats.8.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/tingchao-stats"

mkdir "$stage/debian" && touch "$stage/debian/control"
depends="$(cd "$stage" && dpkg-shlibdeps -O "$root/usr/bin/tingchao-stats" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "stats package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size="$(du -sk "$root" | cut -f1)"
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: tingchao-stats
Version: $version
Architecture: amd64
Maintainer: Corvanto <packages@tingchao.app>
Installed-Size: $size
Depends: $depends
Section: net
Priority: optional
Homepage: https://github.com/corvanto/tingchao
Description: statistics service for Tingchao's in-stock reports
 tingchao-stats receives the in-stock observation reports that copies of
 Tingchao send and answers the daily statistics that the application shows.
 Reports are kept in SQLite (one file) or PostgreSQL, which several
 instances may share.
 .
 A hardened systemd unit runs it under a dynamic user, with its options in
 /etc/default/tingchao-stats.
CONTROL
echo "/etc/default/tingchao-stats" >"$root/DEBIAN/conffiles"
# The unit is enabled and started on installation, stopped on removal, as
# debhelper's systemd helpers would do.
cat >"$root/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = "configure" ] && [ -d /run/systemd/system ]; then
	systemctl daemon-reload >/dev/null || true
	deb-systemd-helper enable tingchao-stats.service >/dev/null || true
	deb-systemd-invoke restart tingchao-stats.service >/dev/null || true
fi
SCRIPT
cat >"$root/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ] && [ "$1" = "remove" ]; then
	deb-systemd-invoke stop tingchao-stats.service >/dev/null || true
fi
SCRIPT
cat >"$root/DEBIAN/postrm" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = "remove" ] && [ -d /run/systemd/system ]; then
	systemctl daemon-reload >/dev/null || true
fi
if [ "$1" = "purge" ] && [ -x "/usr/bin/deb-systemd-helper" ]; then
	deb-systemd-helper purge tingchao-stats.service >/dev/null || true
fi
SCRIPT
chmod 0755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm" "$root/DEBIAN/postrm"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort |
  xargs md5sum >DEBIAN/md5sums)

mkdir -p build/package
deb="build/package/tingchao-stats_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "stats package: $deb"

# The unit as installed beside this machine's own units, with the program
# it names in place (its manual page is checked by lintian instead).
unitroot="$stage/verify"
mkdir -p "$unitroot/usr/bin" "$unitroot/usr/lib/systemd"
cp -r /lib/systemd/system "$unitroot/usr/lib/systemd/"
cp "$root/usr/bin/tingchao-stats" "$unitroot/usr/bin/"
cp "$root/lib/systemd/system/tingchao-stats.service" "$unitroot/usr/lib/systemd/system/"
systemd-analyze verify --man=no --root="$unitroot" tingchao-stats.service
echo "stats package: systemd-analyze verify: clean"
lintian --fail-on error --tag-display-limit 0 "$deb"
