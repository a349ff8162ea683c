#!/bin/sh
# Installs the Debian packages the tests need and this machine lacks, with
# apt-get: directly as root, through sudo otherwise. Without either it says,
# in one line, what to run. Installs nothing that is there already.
#
#   scripts/install-test-packages.sh
set -eu

# GoogleTest, and the character maps from which the output tests make a
# code page 437 locale; the compilers and CMake come before the first Quick
# start command.
packages="libgtest-dev locales"

missing=""
for package in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $package" ;;
  esac
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "The tests need${missing}: as root, run  apt-get install${missing}" >&2
  exit 1
fi

echo "Installing${missing}" >&2
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086  # one word per package
if ! $as_root apt-get install -y -q --no-install-recommends $missing; then
  # A fresh machine may hold no package lists yet.
  $as_root apt-get update -q
  $as_root apt-get install -y -q --no-install-recommends $missing
fi
