#!/usr/bin/env bash
# Builds the Debian package of the application and checks it:
#   scripts/package.sh [preset]   -> build/package/tingchao_<version>_amd64.deb
# The preset is "release" for the package to ship; the test command checks
# the packaging on its "ci" build instead of building the release as well.
# Both build with Debian's hardening flags (TINGCHAO_HARDENING).
# Steps: the front end's packages when missing or stale, the build (front end
# embedded), CPack's DEB generator with dependencies from dpkg-shlibdeps, then
# desktop-file-validate, appstreamcli validate, lintian (no errors or
# warnings allowed), hardening-check of every ELF file shipped (the window
# module included, which travels inside the executable) and
# packaging/package_test.sh, which unpacks the package into a temporary root
# and runs it from there; with a build that has tests,
# packaging/package_update_test.sh.
# Each package is one function below that builds it and hands the .deb to
# check_deb; add a package by adding a function and a line at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian \
  hardening-check npm; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

preset="${1:-release}"
build="build/$preset"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

scripts/install-deps.sh --frontend
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
mkdir -p build/package

# Dependencies of ELF files by dpkg-shlibdeps, merged into one list.
# dpkg-shlibdeps wants a debian/control beside it.
shlib_depends() {
  local dir="$scratch/shlibdeps" files=() f
  mkdir -p "$dir/debian" && touch "$dir/debian/control"
  for f in "$@"; do files+=("$(realpath "$f")"); done
  (cd "$dir" && dpkg-shlibdeps -O "${files[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
}

# Lintian (errors and warnings fail; notes are shown) and hardening-check of
# the package's ELF files and of any extra ones given.
#   check_deb <deb> [extra ELF file...]
check_deb() {
  local deb="$1"
  shift
  lintian --fail-on error,warning --tag-display-limit 0 "$deb"
  local root="$scratch/$(basename "$deb" .deb)" elves=() f
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
  while IFS= read -r -d '' f; do
    file -b "$f" | grep -q '^ELF' && elves+=("$f")
  done < <(find "$root" -type f -print0)
  elves+=("$@")
  [ ${#elves[@]} -gt 0 ] || return 0
  # Control flow integrity is reported and not required: the property note
  # needs every linked object marked, and Debian 12's C start files (crt1.o,
  # crti.o) are not, so no program built on it has the note (curl and
  # dbus-daemon of the distribution show the same), although our own code is
  # compiled with -fcf-protection.
  { hardening-check "${elves[@]}" 2>&1 || true; } | sed "s|$root||"
  hardening-check --quiet --nocfprotection "${elves[@]}" >/dev/null || {
    echo "package: hardening-check failed for $(basename "$deb")" >&2
    return 1
  }
}

# The application: tingchao_<version>_amd64.deb.
package_app() {
  local exe="$build/src/app/tingchao" module="$build/src/shell/gtk/libtingchao_window.so"
  [ -f "$module" ] || { echo "package: $module is missing (a build without the window?)" >&2; exit 1; }
  # The window module travels inside the executable and is loaded at run
  # time, invisible to CPack's own dpkg-shlibdeps run.
  local depends
  depends="$(shlib_depends "$exe" "$module")"
  [ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
  rm -f build/package/tingchao_*_amd64.deb
  (cd build/package && cpack --config "../$preset/CPackConfig.cmake" -G DEB \
    -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D CPACK_DEBIAN_PACKAGE_DEPENDS="$depends")
  local deb
  deb="$(ls -t build/package/tingchao_*_amd64.deb | head -1)"
  echo "package: $deb"
  desktop-file-validate packaging/com.corvanto.Tingchao.desktop
  appstreamcli validate --no-net packaging/com.corvanto.Tingchao.metainfo.xml
  check_deb "$deb" "$module"
  packaging/package_test.sh "$deb"
  # A build with tests also takes its package through an update the whole way
  # (offered as the next release, verified, handed to the package manager's
  # stand-ins, restarted).
  local host="$build/tests/fakes/fake_release_host"
  if [ -x "$host" ]; then packaging/package_update_test.sh "$deb" "$host"; fi
}

package_app
