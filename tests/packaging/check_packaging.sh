#!/usr/bin/env bash
# Checks that VELDRIX ships as a Linux command: install into a prefix, the
# manual page, the Debian package (contents, lintian, dpkg -i and a run of
# the installed program), and byte-identical builds from two build folders.
#
# Usage: check_packaging.sh [WORK_DIR]
# WORK_DIR receives the build folders; without it a temporary folder is used
# and removed afterwards. Installing the package needs root; as another user
# that step is reported as skipped.
set -euo pipefail

src="$(cd "$(dirname "$0")/../.." && pwd)"
own_work=0
if [ $# -ge 1 ]; then
  work="$1"
  mkdir -p "$work"
  work="$(cd "$work" && pwd)"
else
  work="$(mktemp -d)"
  own_work=1
fi
package_installed=0
cleanup() {
  if [ "$package_installed" -eq 1 ]; then dpkg -r veldrix >/dev/null || true; fi
  if [ "$own_work" -eq 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# A fixed moment for every build here: 14 Nov 2023, 22:13:20 UTC.
epoch=1700000000
export SOURCE_DATE_EPOCH=$epoch

step() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# Configures and builds the program alone:
#   build_one FOLDER COMPILER TYPE [CMAKE_OPTION...]
build_one() {
  rm -rf "$1"
  cmake -S "$src" -B "$1" -G Ninja -DCMAKE_CXX_COMPILER="$2" \
    -DCMAKE_BUILD_TYPE="$3" -DVELDRIX_BUILD_TESTS=OFF "${@:4}" >/dev/null
  cmake --build "$1" --target veldrix >/dev/null
}

# The banner's title line must carry the project's version and the date of
# the epoch, in the 11-character form of __DATE__.
check_banner() {
  local binary="$1" folder="$2" version major minor expected title
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$folder/CMakeCache.txt")"
  major="${version%%.*}"
  minor="${version#*.}"
  minor="${minor%%.*}"
  expected="$(printf 'VELDRIX (v %u.%02u of %s): View Disk Tree Structure' \
    "$major" "$minor" "$(LC_ALL=C date -u -d "@$epoch" '+%b %e %Y')")"
  title="$("$binary" 1 2>&1 >/dev/null | head -n 1 || true)"
  [ "$title" = "$expected" ] ||
    fail "$binary: banner '$title', expected '$expected'"
}

# A tree whose listing does not depend on the order the file system returns
# entries in: one subdirectory per level.
fixture="$work/fixture"
rm -rf "$fixture"
mkdir -p "$fixture/DOS/SUB" "$fixture/.git/objects"
touch "$fixture/AUTOEXEC.BAT" "$fixture/.profile" "$fixture/DOS/COMMAND.COM"
ln -s DOS "$fixture/link-to-dos"
expected_tree="$(printf '%s\n' '\ (has 3 files)' \
  '└───DOS (has 1 files)' '    └───SUB (has 0 files)')"

check_run() {
  local binary="$1" tree
  tree="$(cd "$fixture" && LC_ALL=C.UTF-8 "$binary" 2>/dev/null)" ||
    fail "$binary exited with $?"
  [ "$tree" = "$expected_tree" ] ||
    fail "$binary listed"$'\n'"$tree"$'\n'"expected"$'\n'"$expected_tree"
}

step "build (Release, with the flags of dpkg-buildflags)"
build="$work/build-release"
build_one "$build" "${CXX:-g++}" Release -DVELDRIX_DPKG_BUILDFLAGS=ON
# Every hardening flag reached the program: the build's own where
# dpkg-buildflags has none (bookworm gives no -z now or -fcf-protection).
flags="$(grep -o -e '-fstack-protector-strong' -e '-fcf-protection' \
  -e '-D_FORTIFY_SOURCE=[23]' "$build/build.ninja" | sort -u | tr '\n' ' ')"
[ "$flags" = "-D_FORTIFY_SOURCE=2 -fcf-protection -fstack-protector-strong " ] ||
  fail "compile flags: $flags"
# Read whole before grep: with pipefail, grep -q leaving early would fail
# the pipeline by the writer's SIGPIPE.
dynamic="$(readelf -d "$build/veldrix")"
segments="$(readelf -lW "$build/veldrix")"
symbols="$(nm -D "$build/veldrix")"
grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "no -z now"
grep -q GNU_RELRO <<<"$segments" || fail "no RELRO"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
# Fortified where the compiler can see a bound: a fortified call, or no call
# of the kind whose every use it checks (the printf family, gets and the
# string copies); a program with none of those may have nothing to fortify.
grep -q '_chk@' <<<"$symbols" ||
  ! grep -qE ' U (v?s?n?printf|v?fprintf|fgets|strn?c(py|at)|stpn?cpy)@' \
    <<<"$symbols" || fail "no fortified calls"
check_banner "$build/veldrix" "$build"
check_run "$build/veldrix"

step "cmake --install into a prefix"
prefix="$work/prefix"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
installed="$(cd "$prefix" && find . -type f | sort)"
want="$(printf '%s\n' ./bin/veldrix ./share/doc/veldrix/LICENSE \
  ./share/doc/veldrix/README.md ./share/man/man1/veldrix.1)"
[ "$installed" = "$want" ] || fail "installed files:"$'\n'"$installed"
printf '%s\n' "$installed"
check_run "$prefix/bin/veldrix"

step "manual page"
page="$prefix/share/man/man1/veldrix.1"
warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
[ -z "$warnings" ] || fail "groff warns:"$'\n'"$warnings"
# man-db may keep the copy that one reader's locale formatted and show it to
# the next, so the page reads the same in every locale: in C (man's ascii
# device) and C.UTF-8 (utf8) it differs only in typographic quotes and
# hyphens, and it shows both forms of the connectors, the ASCII column four
# characters wide at any width.
if LC_ALL=C grep -q '[^ -~]' "$page"; then
  fail "the manual page holds bytes outside ASCII"
fi
example=('+---DOS (has 2 files)' '|   \---SUB (has 1 files)' U+2502 U+251C \
  U+2514)
for width in 70 80 120; do
  for locale in C C.UTF-8; do
    warnings="$(LC_ALL=$locale MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man --warnings in $locale at $width columns:"$'\n'"$warnings"
    rendered="$(MANPAGER=cat PAGER=cat MANWIDTH=$width LC_ALL=$locale man -l "$page")"
    grep -qE '("|“)\|   ("|”)' <<<"$rendered" ||
      fail "in $locale at $width columns the ASCII column is not '|   '"
    for line in "${example[@]}"; do
      grep -qF -- "$line" <<<"$rendered" ||
        fail "in $locale at $width columns the page lacks '$line'"
    done
  done
  plain="$(MANPAGER=cat PAGER=cat MANWIDTH=$width LC_ALL=C man -l "$page")"
  utf8="$(MANPAGER=cat PAGER=cat MANWIDTH=$width LC_ALL=C.UTF-8 man -l "$page" |
    iconv -f UTF-8 -t ASCII//TRANSLIT)"
  [ "$plain" = "$utf8" ] ||
    fail "at $width columns the page reads otherwise in C than in C.UTF-8:"$'\n'"$(
      diff <(printf '%s\n' "$plain") <(printf '%s\n' "$utf8") | head -20)"
done
rendered="$(MANPAGER=cat PAGER=cat MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page")"
for section in NAME SYNOPSIS DESCRIPTION DRIVES OPTIONS OUTPUT 'EXIT STATUS' \
    DIAGNOSTICS EXAMPLES NOTES; do
  grep -qx "$section" <<<"$rendered" || fail "manual page lacks $section"
done
for text in 'veldrix [option]... [drive | directory]' \
    'veldrix --help | -h | --version' 'Error: Drive letter must be provided!' \
    'Error: -L needs a whole number from 1 to 1000000' \
    'Error: cannot open directory:' 'Out of Memory'; do
  grep -qF "$text" <<<"$rendered" || fail "manual page lacks '$text'"
done

step "cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/veldrix_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single package built"
deb="${debs[0]}"
dpkg-deb --info "$deb"
contents="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)"
want="$(printf '%s\n' ./usr/bin/veldrix ./usr/share/doc/veldrix/README.md \
  ./usr/share/doc/veldrix/changelog.gz ./usr/share/doc/veldrix/copyright \
  ./usr/share/man/man1/veldrix.1.gz)"
[ "$contents" = "$want" ] || fail "package files:"$'\n'"$contents"
for field in 'Package: veldrix' 'Section: utils' 'Version: '; do
  grep -q "^$field" <<<"$(dpkg-deb --field "$deb")" || fail "control lacks '$field'"
done
grep -q 'libc6' <<<"$(dpkg-deb --field "$deb" Depends)" || fail "no libc6 dependency"
kind="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/veldrix | file -b -)"
case "$kind" in
  ELF*', stripped'*) ;;
  *) fail "packaged binary: $kind" ;;
esac
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/veldrix.1.gz |
  cmp -s - <(gzip -9 -n -c "$src/docs/veldrix.1") ||
  fail "the packaged manual page is not docs/veldrix.1"

if command -v lintian >/dev/null; then
  step "lintian"
  # Tags of information are shown; errors and warnings fail the check.
  report="$(TMPDIR="$work" lintian -I "$deb" 2>&1 | grep -v '^running with root' || true)"
  [ -z "$report" ] || printf '%s\n' "$report"
  if grep -q '^[EW]:' <<<"$report"; then fail "lintian reports problems"; fi
  # hardening-no-fortify-functions is lintian's guess from the calls alone;
  # whether a call was left unfortified is decided above, from the symbols.
  unhardened="$(grep 'hardening-' <<<"$report" |
    grep -v 'hardening-no-fortify-functions' || true)"
  [ -z "$unhardened" ] || fail "lintian: not hardened"
fi

step "dpkg -i, run, dpkg -r"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package needs root"
elif dpkg-query -W -f='${Status}' veldrix 2>/dev/null | grep -q installed; then
  fail "a veldrix package is already installed; not replacing it"
else
  dpkg -i "$deb" >/dev/null
  package_installed=1
  check_run /usr/bin/veldrix
  check_banner /usr/bin/veldrix "$build"
  status=0
  /usr/bin/veldrix 1 >/dev/null 2>&1 || status=$?
  [ "$status" -eq 255 ] || fail "veldrix 1 exited with $status, not 255"
  [ "$(man -w veldrix)" = /usr/share/man/man1/veldrix.1.gz ] ||
    fail "man does not find the installed page"
  dpkg -r veldrix >/dev/null
  package_installed=0
  [ ! -e /usr/bin/veldrix ] || fail "dpkg -r left /usr/bin/veldrix"
fi

step "reproducible builds"
# Debug information is where build paths would show, so these builds keep it.
for compiler in g++ clang++; do
  command -v "$compiler" >/dev/null || fail "$compiler not found"
  a="$work/repro-$compiler-a"
  b="$work/repro-$compiler-second-folder"
  build_one "$a" "$compiler" RelWithDebInfo
  build_one "$b" "$compiler" RelWithDebInfo
  cmp "$a/veldrix" "$b/veldrix" ||
    fail "$compiler: two build folders give different binaries"
  check_banner "$a/veldrix" "$a"
  printf '%s: identical, %s\n' "$compiler" \
    "$(sha256sum "$a/veldrix" | cut -c1-16)"
done

step "packaging checks passed"
