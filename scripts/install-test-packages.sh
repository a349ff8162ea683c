#!/bin/sh
# Installs the Debian packages the tests need and this machine lacks, with
# apt-get: directly as root, otherwise through one sudo, which asks for the
# password once. Where there is no sudo, or sudo refuses, it says in one line
# what to run as root and exits 1. Installs nothing that is there already.
#
#   scripts/install-test-packages.sh
set -eu

# GoogleTest, the character maps from which the output tests make a code
# page 437 locale, and libfuse3 (found by pkg-config) for the latency model
# that a test mounts; the compilers and CMake come before the first Quick
# start command.
packages="libgtest-dev locales libfuse3-dev pkg-config btrfs-progs"

missing=""
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $package" ;;
  esac
done
[ -n "$missing" ] || exit 0

# One line with the one command that does it all, for when this script
# cannot.
say_what_to_run() {
  echo "The tests need${missing}: as root, run  apt-get update && apt-get install${missing}" >&2
  exit 1
}

# Installs the packages given; a fresh machine may hold no package lists yet.
# Ends with status 3 when apt-get fails, so that the caller can tell that
# from sudo refusing.
install='export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$@" ||
  { apt-get update -q && apt-get install -y -q --no-install-recommends "$@"; } ||
  exit 3'

status=0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing${missing}" >&2
  # shellcheck disable=SC2086  # one word per package
  sh -c "$install" sh $missing || status=$?
elif command -v sudo >/dev/null 2>&1; then
  echo "Installing${missing} through sudo" >&2
  # One sudo for everything, so the password is asked for once.
  # shellcheck disable=SC2086
  sudo sh -c "$install" sh $missing || status=$?
else
  say_what_to_run
fi
case $status in
  0) ;;
  3) echo "apt-get could not install${missing}" >&2; exit 1 ;;
  *) say_what_to_run ;;
esac
