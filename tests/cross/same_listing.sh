#!/usr/bin/env bash
# The listing of one fixture tree is the same bytes from every build: each
# command after the first (a build for another CPU, with its emulator in
# front where it needs one) must give the first's standard output, exit
# status and messages (all but the banner's first line, which holds the
# build date) in every locale and reading mode tried.
#   tests/cross/same_listing.sh build/test/veldrix \
#     build/i686/veldrix "qemu-aarch64 build/arm64/veldrix" ...
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 REFERENCE COMMAND..." >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
drive="$work/drive"
mkdir "$drive"

# Many siblings, deep nesting, counts of one to four digits, names that are
# long, spaced, non-ASCII, hold a backslash or a control character, a link
# that is not followed and a directory no one may read.
(
  cd "$drive"
  for k in $(seq 1 300); do mkdir "wide$k"; done
  path=deep
  for k in $(seq 1 40); do path="$path/level$k"; done
  mkdir -p "$path"
  for k in $(seq 1 1200); do : > "wide7/file$k"; done
  for k in $(seq 1 12); do : > "deep/level1/file$k"; done
  mkdir "with space" "caf$(printf '\303\251')" "$(printf '\346\227\245\346\234\254')" \
        'back\slash' "$(printf 'tab\there')" "$(printf 'x%.0s' $(seq 1 255))"
  : > "with space/one"
  ln -s ../wide1 "wide2/link"
  mkdir -p locked/inside
  chmod 000 locked
)

# Runs `$1` (words: emulator and program, the last a path) in the drive as `$2` (settings),
# writing what it printed and its status to files named by `$3`.
run() {
  local command=$1 settings=$2 out=$3
  local -a words
  read -r -a words <<<"$command"
  words[-1]="$(realpath "${words[-1]}")"
  set +e
  (cd "$drive" && env -i PATH="$PATH" $settings "${words[@]}") \
    >"$out.out" 2>"$out.err"
  echo $? >"$out.status"
  set -e
  sed -i 1d "$out.err"
}

status=0
for settings in "LC_ALL=C VELDRIX_THREADS=1" "LC_ALL=C" \
                "LC_ALL=C.UTF-8 VELDRIX_THREADS=1" "LC_ALL=C.UTF-8"; do
  run "$1" "$settings" "$work/reference"
  if [ "$(cat "$work/reference.status")" != 0 ]; then
    echo "the reference failed ($settings):" >&2
    cat "$work/reference.err" >&2
    exit 1
  fi
  for command in "${@:2}"; do
    run "$command" "$settings" "$work/other"
    for part in out err status; do
      if ! cmp -s "$work/reference.$part" "$work/other.$part"; then
        echo "$command ($settings): its $part differs from $1's" >&2
        diff "$work/reference.$part" "$work/other.$part" | head -5 >&2 || true
        status=1
      fi
    done
  done
  echo "$settings: $(wc -l <"$work/reference.out") lines, compared across $# builds"
done
exit $status
