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

# Now and then, on a loaded machine, wine64 ends within a few milliseconds,
# having started nothing and said nothing (with WINEDEBUG=-all). No program
# ends that soon under wine, so such an end is taken for wine's own and the
# program is started once more, saying so.
started=$(date +%s%N)
status=0
"$wine64" "$@" || status=$?
elapsed=$(( $(date +%s%N) - started ))
if [ "$status" -ne 0 ] && [ "$elapsed" -lt 100000000 ]; then
  echo "wine_run.sh: wine64 ended with status $status after $((elapsed / 1000000)) ms without starting the program; starting it again" >&2
  sleep 1
  exec "$wine64" "$@"
fi
exit "$status"
