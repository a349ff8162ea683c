#!/bin/sh
# Runs a Windows program under wine64 in the build folder's own prefix:
#   wine_run.sh WINE64 WINESERVER PREFIX PROGRAM [ARG...]
# The prefix is created the first time, under a lock so that tests started
# together create it once; one left half-made by an interrupted run is made
# again from nothing.
set -eu
wine64=$1
wineserver=$2
prefix=$3
shift 3

export WINEPREFIX="$prefix" WINELOADER="$wine64" WINESERVER="$wineserver"
export WINEDEBUG=-all
# Wine would otherwise stop to offer to install Mono and Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The wine server keeps its socket in a folder it makes under TMPDIR; it
# goes beside the prefix, so that nothing is left in /tmp.
export TMPDIR="$prefix.tmp"
mkdir -p "$TMPDIR"

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -e "$prefix/.veldrix-ready" ]; then
    rm -rf "$prefix"
    "$wine64" wineboot -i >/dev/null 2>&1 || true
    "$wineserver" -w
    [ -d "$prefix/dosdevices" ] || { echo "wineboot made no prefix in $prefix" >&2; exit 1; }
    touch "$prefix/.veldrix-ready"
  fi
) 9>"$prefix.lock"

exec "$wine64" "$@"
