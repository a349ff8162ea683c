#!/usr/bin/env bash
# The hostile-environment campaign: the built program against a tree that
# changes under it, file systems of odd kinds mounted inside the drive, and
# descriptor limits, each run reading directly (VELDRIX_THREADS=1) and with
# the automatic choice. Prints one Markdown table row per attack. Needs root
# for the mounts (they are made in a mount namespace of their own and vanish
# with it); an attack whose tools or kernel support are missing says so.
#
#   tests/faults/hostile_campaign.sh VELDRIX WORK_DIR [SCANS]
#
# WORK_DIR is created and removed again; SCANS (default 60) is the number of
# scans per way of reading under the changing tree.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 VELDRIX WORK_DIR [SCANS]" >&2
  exit 2
fi
veldrix="$(realpath "$1")"
work="$2"
scans="${3:-60}"
if [ -z "${VELDRIX_CAMPAIGN_INNER:-}" ]; then
  mkdir -p "$work"
  if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    VELDRIX_CAMPAIGN_INNER=1 unshare -m --propagation private "$0" "$@"
  else
    VELDRIX_CAMPAIGN_INNER=1 "$0" "$@"
  fi
  status=$?
  rm -rf --one-file-system "$work"
  exit $status
fi
work="$(realpath "$work")"
export LC_ALL=C.UTF-8
unset VELDRIX_THREADS

row() { echo "| $1 | $2 |"; }

# Lists $1 both ways; "same" when both end with status 0 and print the same
# bytes, else what went wrong.
both_ways() {
  local dir="$1" a b
  a=$(cd "$dir" && VELDRIX_THREADS=1 "$veldrix" 2>/dev/null; echo "status $?")
  b=$(cd "$dir" && "$veldrix" 2>/dev/null; echo "status $?")
  if [ "$a" != "$b" ]; then echo "direct and automatic differ"; return; fi
  case "$a" in *"status 0") echo "same" ;; *) echo "${a##*status }" ;; esac
}

# A tree of directories with files, links and a fifo.
make_tree() {
  local root="$1" n="$2" i
  mkdir -p "$root"
  for i in $(seq 1 "$n"); do
    mkdir -p "$root/d$((i % 40))/e$((i % 7))/f$i"
    touch "$root/d$((i % 40))/e$((i % 7))/f$i/file"
  done
  ln -s .. "$root/d1/up"
  mkfifo "$root/d2/fifo"
}

echo "| attack | result |"
echo "|---|---|"

# 1. A tree changing under the scans: renames, deletes, chmods and symbolic
# link swaps, all at once.
tree="$work/changing"
make_tree "$tree" 3000
(
  end=$((SECONDS + 600))
  k=0
  while [ $SECONDS -lt $end ] && [ -d "$tree" ]; do
    k=$((k + 1))
    d="$tree/d$((k % 40))"
    mv "$d/e$((k % 7))" "$d/moved$k" 2>/dev/null
    mkdir -p "$d/e$((k % 7))/new$k" 2>/dev/null
    rm -rf "$d/moved$((k - 3))" 2>/dev/null
    chmod 000 "$tree/d$(((k + 5) % 40))" 2>/dev/null
    chmod 755 "$tree/d$(((k + 4) % 40))" 2>/dev/null
    ln -sfn "$tree/d$(((k + 9) % 40))" "$tree/swap" 2>/dev/null
    rm -f "$tree/swap" 2>/dev/null; mkdir "$tree/swap" 2>/dev/null
    rmdir "$tree/swap" 2>/dev/null
  done
) &
mutator=$!
bad=0
for way in 1 ""; do
  for i in $(seq 1 "$scans"); do
    out=$(cd "$tree" && VELDRIX_THREADS=$way "$veldrix" 2>"$work/err")
    code=$?
    if [ $code -ne 0 ] || [ "${out:0:7}" != '\ (has ' ] ||
       grep -qv -e '^VELDRIX' -e '^Copyright' -e '^Free software' -e '^Please wait' -e '^$' "$work/err"; then
      bad=$((bad + 1))
    fi
  done
done
kill $mutator 2>/dev/null; wait $mutator 2>/dev/null
chmod -R u+rwx "$tree" 2>/dev/null
row "$((2 * scans)) scans, direct and automatic, under concurrent renames, deletes, chmods and symlink swaps" \
  "$([ $bad -eq 0 ] && echo "all ended with status 0, a listing that begins at the root line, and nothing on stderr but the notices" || echo "**$bad went wrong**")"

# 2. File systems inside the drive.
drive="$work/drive"
make_tree "$drive" 400
mounted() { mountpoint -q "$1"; }
if [ "$(id -u)" -ne 0 ]; then
  row "mounts (bind loop, tmpfs, overlayfs, ext2 without file types)" "not run: needs root"
else
  mkdir -p "$drive/loop" "$drive/tmp" "$drive/over" "$work/lower" "$work/upper" "$work/ovwork"
  mount --bind "$drive" "$drive/loop" &&
    row "bind mount of the drive inside itself" "$(both_ways "$drive"); the loop is listed with 0 files and not entered: $(cd "$drive" && "$veldrix" 2>/dev/null | grep -c 'loop (has 0 files)') line"
  umount "$drive/loop" 2>/dev/null
  if mount -t tmpfs none "$drive/tmp" && mkdir "$drive/tmp/inside"; then
    row "tmpfs mounted inside the drive" "$(both_ways "$drive"); not entered: $(cd "$drive" && "$veldrix" 2>/dev/null | grep -c 'inside') lines from inside it"
    row "a tmpfs as the drive" "$(both_ways "$drive/tmp")"
  fi
  umount "$drive/tmp" 2>/dev/null
  make_tree "$work/lower" 300
  if mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$work/upper,workdir=$work/ovwork" "$drive/over" 2>/dev/null; then
    mkdir -p "$drive/over/added/below"
    row "overlayfs as the drive" "$(both_ways "$drive/over")"
    umount "$drive/over"
  else
    row "overlayfs as the drive" "not run: the kernel refused the mount"
  fi
  if command -v mkfs.ext2 >/dev/null && truncate -s 64M "$work/ext2.img" &&
     mkfs.ext2 -q -F -O ^filetype "$work/ext2.img" >/dev/null 2>&1 &&
     mkdir -p "$work/ext2" && mount -o loop "$work/ext2.img" "$work/ext2" 2>/dev/null; then
    make_tree "$work/ext2/t" 300
    row "ext2 without file types (every entry DT_UNKNOWN)" "$(both_ways "$work/ext2/t")"
    umount "$work/ext2"
  else
    row "ext2 without file types" "not run: no mkfs.ext2 or no loop device here"
  fi
fi
row "/proc as the drive" "$(cd /proc && "$veldrix" >/dev/null 2>&1; echo "status $?") automatic, $(cd /proc && VELDRIX_THREADS=1 "$veldrix" >/dev/null 2>&1; echo "status $?") direct"
row "/sys as the drive" "$(cd /sys && "$veldrix" >/dev/null 2>&1; echo "status $?") automatic, $(cd /sys && VELDRIX_THREADS=1 "$veldrix" >/dev/null 2>&1; echo "status $?") direct"

# 3. Descriptor limits on a 200-level comb.
comb="$work/comb"
mkdir -p "$comb"
(cd "$comb" && d=.; for k in $(seq 1 200); do touch "$d/f"; mkdir -p "$d/side" "$d/d"; touch "$d/side/f"; d="$d/d"; done)
expected=$(cd "$comb" && VELDRIX_THREADS=1 "$veldrix" 2>/dev/null | sha256sum)
short=0; started=""
for n in $(seq 4 40); do
  for way in 1 16; do
    got=$(cd "$comb" && prlimit --nofile=$n env VELDRIX_THREADS=$way "$veldrix" 2>"$work/err" | sha256sum; echo "${PIPESTATUS[0]}")
    if grep -q "error while loading shared libraries" "$work/err"; then continue; fi
    [ -z "$started" ] && started=$n
    [ "$got" = "$expected"$'\n'0 ] || short=$((short + 1))
  done
done
row "RLIMIT_NOFILE 4 to 40 on a 200-level comb, direct and 16 threads" \
  "$([ $short -eq 0 ] && echo "whole at every limit the program starts at (from $started)" || echo "**$short runs short or failed**")"
