#!/usr/bin/env bash
# The Debian package of a build for another CPU: its architecture is that
# CPU's Debian name, and it depends on nothing, as its program is linked
# statically for that CPU.
#   tests/cross/check_package.sh build/arm64 arm64 "ARM aarch64"
set -euo pipefail
build=$1 architecture=$2 machine=$3

fail() {
  echo "$package: $*" >&2
  exit 1
}
rm -f "$build"/veldrix_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
packages=("$build"/veldrix_*.deb)
package=${packages[0]}
[ ${#packages[@]} -eq 1 ] && [ -f "$package" ] || fail "not the one package"
[ "$(dpkg-deb -f "$package" Architecture)" = "$architecture" ] ||
  fail "architecture $(dpkg-deb -f "$package" Architecture), not $architecture"
depends="$(dpkg-deb -f "$package" Depends Pre-Depends)"
[ -z "$depends" ] || fail "depends on $depends"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$package" "$work"
kind="$(file -b "$work/usr/bin/veldrix")"
case "$kind" in
  *"$machine"*"statically linked"*) ;;
  *) fail "usr/bin/veldrix is $kind" ;;
esac
echo "$package: $architecture, no dependencies, $machine, statically linked"
