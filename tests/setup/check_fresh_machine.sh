#!/usr/bin/env bash
# Runs the README's two Quick start commands from a clean clone on a fresh
# Debian 12: a minimal bookworm made by debootstrap, with nothing added but
# the Quick start's prerequisites (cmake ninja-build g++) and git, and no
# locale set and /tmp on tmpfs (as Debian 13 has it), as root in a clone in
# root's home, which no other user may search, and then as a user whom sudo
# lets in without a password, in a clone of their own. The first command
# must build and list with nothing more; the
# second must install the tests' packages itself (they are checked to be
# missing first) and pass. Also checks, on the same machine, that a plain
# configure needs no GoogleTest, that asking for the tests without it stops
# with one line naming the package, that the install script, run by a user
# with no sudo or one whom sudo refuses, says in one line what to run, that
# the manual page renders without warnings in C and C.UTF-8, and that the
# Windows workflow passes after the README's Windows install line.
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
prerequisites="$(sed -n 's/^Prerequisites on Debian: `\([^`]*\)`.*/\1/p' "$src/README.md")"
[ "$prerequisites" = "cmake ninja-build g++" ] ||
  fail "the README's prerequisites are '$prerequisites'"
# The Windows section's install line, as root runs it.
windows_install="$(awk '/^## Windows/ { on = 1 } on && /apt-get install/ { print; exit }' \
  "$src/README.md")"
windows_install="${windows_install#sudo }"
[[ "$windows_install" == "apt-get install "* ]] ||
  fail "the README's Windows section has no apt-get install line"

step "debootstrap --variant=minbase bookworm"
debootstrap --variant=minbase bookworm "$root" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap"; }

# Runs a command in the fresh machine, as root, with /proc, /dev and /sys
# mounted in a namespace of its own, an empty tmpfs on /tmp and no locale
# variable set. The root is a plain folder, no mount point, as in a chroot
# made by hand: the tests that need mount namespaces must cope with that.
in_machine() {
  unshare --mount --propagation private -- bash -c '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" || exit
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      DEBIAN_FRONTEND=noninteractive "$@"' bash "$root" "$@"
}

# Runs a command in the fresh machine as USER, from a login's environment.
as_user() {
  local user=$1
  shift
  in_machine setpriv --reuid="$user" --regid="$user" --init-groups \
    env HOME="/home/$user" USER="$user" LOGNAME="$user" "$@"
}

installed() {
  in_machine dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$'
}

step "the prerequisites: ${prerequisites} (and git, to clone)"
# shellcheck disable=SC2086  # one word per package
in_machine apt-get install -y -q --no-install-recommends $prerequisites git \
  >"$work/prerequisites.log" 2>&1 ||
  { tail -n 20 "$work/prerequisites.log" >&2; fail "installing the prerequisites"; }
for package in libgtest-dev libgmock-dev googletest locales libfuse3-dev btrfs-progs sudo \
               clang make; do
  if installed "$package"; then
    fail "$package is on the fresh machine already"
  fi
done
in_machine useradd --create-home --shell /bin/bash user
in_machine useradd --create-home --shell /bin/bash refused
# The clone is the user's; the one whom sudo refuses reads it too.
in_machine chmod 755 /home/user

step "clean clones of $(git -C "$src" rev-parse --short HEAD), root's and the user's"
for clone in "$root/root/veldrix" "$root/home/user/veldrix"; do
  git clone -q --no-local "$src" "$clone"
  git -C "$clone" checkout -q --detach "$(git -C "$src" rev-parse HEAD)"
done
chown -R --reference="$root/home/user" "$root/home/user/veldrix"
# Root's home is for root alone, as on any Debian machine: tests that run
# something as another user must not need to reach the build folder.
chmod 700 "$root/root"
in_repo() { in_machine bash -c 'cd /root/veldrix && eval "$1"' bash "$1"; }
in_user_repo() {
  as_user "$1" bash -c 'cd /home/user/veldrix && eval "$1"' bash "$2"
}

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

# The install script, run as `who` where it cannot install, fails with one
# line that gives the command to run as root.
check_told_what_to_run() {
  local who=$1 log="$work/told-$1.log"
  if in_user_repo "$who" scripts/install-test-packages.sh </dev/null >"$log" 2>&1; then
    fail "the install script succeeded for $who"
  fi
  cat "$log"
  local told
  told="$(grep -c 'as root, run  apt-get update && apt-get install libgtest-dev locales libfuse3-dev pkg-config btrfs-progs$' "$log" || true)"
  [ "$told" -eq 1 ] || fail "no single line with the command to run"
  # Only sudo's own words beside it.
  [ "$(grep -vc '^sudo: \|^Installing' "$log")" -eq 1 ] || fail "more than one line of its own"
}

step "the install script as a user, with no sudo on the machine"
check_told_what_to_run user
[ "$(wc -l <"$work/told-user.log")" -eq 1 ] || fail "not one line"
in_repo 'rm -rf build'

# Runs the two Quick start commands as `who`, with no locale set, each
# failing if it left anything in /tmp; the first lists in ASCII, as a
# machine with no locale must.
quick_start() {
  local who=$1 k log status command
  for k in 0 1; do
    log="$work/quick-$who-$((k + 1)).log"
    status=0
    step "Quick start $((k + 1)) as $who: ${quick[$k]}"
    command="${quick[$k]}"'
      status=$?
      left="$(ls -A /tmp)"
      [ -z "$left" ] || { printf "left in /tmp:\n%s\n" "$left"; exit 1; }
      exit "$status"'
    if [ "$who" = root ]; then
      in_repo "$command" >"$log" 2>&1 || status=$?
    else
      in_user_repo "$who" "$command" </dev/null >"$log" 2>&1 || status=$?
    fi
    [ "$status" -eq 0 ] ||
      { tail -n 40 "$log" >&2; fail "Quick start $((k + 1)) as $who"; }
    tail -n 12 "$log"
  done
  grep -q '^\\---\|^+---' "$work/quick-$who-1.log" ||
    fail "the first command did not list in ASCII with no locale set"
  installed libgtest-dev || fail "the second command did not install libgtest-dev"
}

quick_start root
grep -q "^Installing libgtest-dev locales libfuse3-dev pkg-config btrfs-progs$" "$work/quick-root-2.log" ||
  fail "the second command did not say what it installed"

step "the manual page in C and C.UTF-8"
in_machine apt-get install -y -q --no-install-recommends man-db \
  >"$work/man-db.log" 2>&1 || { tail -n 20 "$work/man-db.log" >&2; fail "installing man-db"; }
for locale in C C.UTF-8; do
  warnings="$(in_repo "LC_ALL=$locale MANWIDTH=80 man --warnings -l docs/veldrix.1 2>&1 >/dev/null")"
  [ -z "$warnings" ] || fail "man in $locale warns:"$'\n'"$warnings"
done

step "the test packages gone again, sudo there, for the users"
in_machine apt-get purge -y -q --autoremove libgtest-dev locales libfuse3-dev pkg-config btrfs-progs \
  >"$work/purge.log" 2>&1 ||
  { tail -n 20 "$work/purge.log" >&2; fail "removing the test packages"; }
in_machine apt-get install -y -q --no-install-recommends sudo >"$work/sudo.log" 2>&1 ||
  { tail -n 20 "$work/sudo.log" >&2; fail "installing sudo"; }
for package in libgtest-dev googletest locales libfuse3-dev btrfs-progs; do
  installed "$package" && fail "$package is still installed"
done
in_repo 'rm -rf build'

step "the install script as a user whom sudo refuses"
check_told_what_to_run refused

step "a user in sudoers, without a password"
printf 'user ALL=(ALL) NOPASSWD: ALL\n' >"$root/etc/sudoers.d/user"
chmod 440 "$root/etc/sudoers.d/user"
quick_start user
grep -q "^Installing libgtest-dev locales libfuse3-dev pkg-config btrfs-progs through sudo$" \
  "$work/quick-user-2.log" ||
  fail "the second command did not say what it installed"
# The user cannot make mount namespaces: those tests are skipped, each with
# its reason at the end of the summary.
grep -q '^Why tests were skipped:' "$work/quick-user-2.log" ||
  fail "the summary gives no reasons for the skipped tests"

step "the Windows workflow after the README's line: $windows_install"
in_machine bash -c "$windows_install -y" >"$work/windows-install.log" 2>&1 ||
  { tail -n 20 "$work/windows-install.log" >&2; fail "the Windows install line"; }
grep 'After this operation' "$work/windows-install.log" || true
in_repo 'cmake --workflow --preset windows' >"$work/windows.log" 2>&1 ||
  { tail -n 40 "$work/windows.log" >&2; fail "the Windows workflow"; }
tail -n 8 "$work/windows.log"

step "both Quick start commands and the Windows workflow passed on a fresh machine"
