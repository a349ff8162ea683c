#!/usr/bin/env bash
# Measures veldrix against the floor walker and its peers on the benchmark
# corpora and on /usr, and writes docs/performance.md.
#
#   bench/run_peers.sh CORPUS_DIR [RUNS]
#
# CORPUS_DIR receives the corpora (made once, then kept and reused). RUNS is
# the number of timed runs per command (default 5, after one warm-up run).
# veldrix and the floor are timed in paired rounds, one run of each side by
# side per round, so load from elsewhere hits both alike; the ratio is the
# median of the rounds' ratios.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 CORPUS_DIR [RUNS]" >&2
  exit 2
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$(mkdir -p "$1" && cd "$1" && pwd)"
runs="${2:-5}"
command_line="bench/run_peers.sh CORPUS_DIR${2:+ $2}"

need=()
for tool in hyperfine:hyperfine tree:tree fdfind:fd-find /usr/bin/time:time; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "please install: ${need[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi

cd "$repo"
cmake --workflow --preset release >/dev/null
cmake --workflow --preset bench >/dev/null
veldrix="$repo/build/release/veldrix"
floor="$repo/build/bench/bench/floor_walker"
"$repo/build/bench/bench/make_corpus" "$corpus"

# The raw hyperfine exports stay in the build tree for a closer look.
work="$repo/build/peers"
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8

# name:directory pairs; linear-small has the shape of huge at a tenth of it.
targets=("wide:$corpus/wide" "huge:$corpus/huge" "linear-small:$corpus/linear-small"
         "deep:$corpus/deep" "usr:/usr")
peers=("find . -xdev -type d" "tree -d -a ." "fdfind -H -I -t d" "du --inodes -x .")

for target in "${targets[@]}"; do
  name="${target%%:*}"
  dir="${target#*:}"
  out="$work/$name"
  mkdir -p "$out"
  echo "== $name ($dir)" >&2
  cd "$dir"

  # The listing itself: its size, and whether the two walkers agree.
  "$floor" >"$out/floor.txt"
  "$veldrix" >"$out/veldrix.txt" 2>/dev/null
  if cmp -s "$out/floor.txt" "$out/veldrix.txt"; then same=yes; else same=no; fi
  awk -v same="$same" '{ n++; s = $0; sub(/.*\(has /, "", s); f += s + 0 }
       END { printf "{\"directories\": %d, \"files\": %d, \"same\": \"%s\"}\n", n, f, same }' \
    "$out/floor.txt" >"$out/listing.json"

  for round in $(seq 1 "$runs"); do
    warm=()
    [ "$round" -eq 1 ] && warm=(--warmup 1)
    hyperfine -N "${warm[@]}" --runs 1 --output null --style none \
      --export-json "$out/pair-$round.json" \
      -n floor "$floor" -n veldrix "$veldrix" >/dev/null
  done
  hyperfine -N --warmup 1 --runs "$runs" --output null --style none \
    --export-json "$out/peers.json" \
    -n find "${peers[0]}" -n tree "${peers[1]}" -n fd "${peers[2]}" \
    -n du "${peers[3]}" >/dev/null

  for command in "floor:$floor" "veldrix:$veldrix" "find:${peers[0]}" \
                 "tree:${peers[1]}" "fd:${peers[2]}" "du:${peers[3]}"; do
    # shellcheck disable=SC2086  # the peers' commands are split on purpose
    /usr/bin/time -f %M -o "$out/rss-${command%%:*}" ${command#*:} >/dev/null 2>/dev/null || true
  done
done

cd "$repo"
mkdir -p docs
python3 "$repo/bench/write_performance.py" "$work" "$runs" "$command_line" "$corpus" \
  >docs/performance.md
echo "wrote docs/performance.md" >&2
