#!/usr/bin/env bash
# Runs the README's two Quick start commands from a clean clone on a fresh
# Debian 12: a minimal bookworm made by debootstrap, with nothing added but
# the Quick start's prerequisites (cmake ninja-build g++ clang) and git. The
# first command must build and list with nothing more; the second must
# install the tests' packages itself (they are checked to be missing first)
# and pass. Also checks, on the same machine, that a plain configure needs
# no GoogleTest, that asking for the tests without it stops with one line
# naming the package, and that the install script, run by a user with no
# sudo, says in one line what to run.
#
#   tests/setup/check_fresh_machine.sh [WORK_DIR]
#
# Needs root (debootstrap, chroot, mounts) and Debian's package archive.
# Everything is mounted in a private mount namespace, so nothing stays
# mounted; WORK_DIR (default: a new folder in build/) is removed at the end
# unless VELDRIX_KEEP_FRESH_MACHINE is set.
set -euo pipefail

src="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: making a fresh machine needs root"
  exit 0
fi
work="${1:-$src/build/fresh-machine}"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
root="$work/bookworm"
cleanup() {
  if [ -z "${VELDRIX_KEEP_FRESH_MACHINE:-}" ]; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

step() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# The Quick start's commands, as the README gives them.
mapfile -t quick < <(awk '/^## Quick start/ { on = 1; next }
  on && /^```sh/ { block = 1; next } block && /^```/ { exit } block' \
  "$src/README.md")
[ ${#quick[@]} -eq 2 ] || fail "the Quick start holds ${#quick[@]} commands, not 2"
prerequisites="$(sed -n 's/^Prerequisites on Debian: `\(.*\)`.*/\1/p' "$src/README.md")"
[ "$prerequisites" = "cmake ninja-build g++ clang" ] ||
  fail "the README's prerequisites are '$prerequisites'"

step "debootstrap --variant=minbase bookworm"
debootstrap --variant=minbase bookworm "$root" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap"; }

# Runs a command in the fresh machine, as root, with /proc, /dev and /sys
# mounted in a namespace of its own.
in_machine() {
  unshare --mount --propagation private -- bash -c '
    root=$1; shift
    # The root a mount of its own, as on a machine, so that tests can make
    # mount namespaces in it.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"' bash "$root" "$@"
}

step "the prerequisites: ${prerequisites} (and git, to clone)"
# shellcheck disable=SC2086  # one word per package
in_machine apt-get install -y -q --no-install-recommends $prerequisites git \
  >"$work/prerequisites.log" 2>&1 ||
  { tail -n 20 "$work/prerequisites.log" >&2; fail "installing the prerequisites"; }
for package in libgtest-dev libgmock-dev googletest locales sudo; do
  if in_machine dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q ' installed$'; then
    fail "$package is on the fresh machine already"
  fi
done
in_machine useradd --create-home --shell /bin/bash user

step "a clean clone of $(git -C "$src" rev-parse --short HEAD)"
git clone -q --no-local "$src" "$root/home/user/veldrix"
git -C "$root/home/user/veldrix" checkout -q --detach "$(git -C "$src" rev-parse HEAD)"
chown -R --reference="$root/home/user" "$root/home/user/veldrix"
in_repo() { in_machine bash -c 'cd /home/user/veldrix && eval "$1"' bash "$1"; }

step "a plain configure needs no GoogleTest"
in_repo 'cmake -S . -B build/plain -G Ninja' >"$work/plain.log" 2>&1 ||
  { cat "$work/plain.log" >&2; fail "cmake -S . -B build/plain"; }
grep 'GoogleTest not found' "$work/plain.log"

step "the tests asked for without GoogleTest"
if in_repo 'cmake -S . -B build/asked -G Ninja -DVELDRIX_BUILD_TESTS=ON' \
    >"$work/asked.log" 2>&1; then
  fail "configuring the tests without GoogleTest succeeded"
fi
# CMake's own frame around the message is "CMake Error at ..." and
# "-- Configuring incomplete"; the message itself is one line.
message="$(grep -v '^CMake Error at\|^-- \|^$\|^See also' "$work/asked.log" |
  sed 's/^  //')"
printf '%s\n' "$message"
[ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || fail "not one line"
grep -q 'libgtest-dev' <<<"$message" || fail "the line names no package"

step "the install script as a user without sudo"
if in_machine setpriv --reuid=user --regid=user --init-groups \
    bash -c 'cd /home/user/veldrix && scripts/install-test-packages.sh' \
    >"$work/user.log" 2>&1; then
  fail "the install script succeeded without root or sudo"
fi
cat "$work/user.log"
[ "$(wc -l <"$work/user.log")" -eq 1 ] || fail "not one line"
grep -q 'apt-get install libgtest-dev' "$work/user.log" || fail "no command given"
in_repo 'rm -rf build'

for k in 0 1; do
  step "Quick start $((k + 1)): ${quick[$k]}"
  in_repo "${quick[$k]}" >"$work/quick-$((k + 1)).log" 2>&1 ||
    { tail -n 40 "$work/quick-$((k + 1)).log" >&2; fail "Quick start $((k + 1))"; }
  tail -n 12 "$work/quick-$((k + 1)).log"
done
in_machine dpkg-query -W -f='${Status}' libgtest-dev | grep -q ' installed$' ||
  fail "the second command did not install libgtest-dev"
grep -q "^Installing libgtest-dev locales$" "$work/quick-2.log" ||
  fail "the second command did not say what it installed"

step "both Quick start commands passed on a fresh machine"
