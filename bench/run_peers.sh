#!/usr/bin/env bash
# Measures veldrix, reading directly and with its automatic choice, against
# the single-threaded and the parallel floor walkers, fd and gdu, on the
# benchmark corpora and on /usr, and writes docs/performance.md.
#
#   bench/run_peers.sh CORPUS_DIR [RUNS]
#
# CORPUS_DIR receives the corpora (made once, then kept and reused). RUNS is
# the number of paired rounds (default 10): each round runs every command of
# a corpus once, side by side, so load from elsewhere hits them alike. As
# root, it also drops the page cache for one cold run of each command.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 CORPUS_DIR [RUNS]" >&2
  exit 2
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$(mkdir -p "$1" && cd "$1" && pwd)"
runs="${2:-10}"
command_line="bench/run_peers.sh CORPUS_DIR${2:+ $2}"

need=()
for tool in fdfind:fd-find gdu:gdu taskset:util-linux; do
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
cmake --workflow --preset bench >/dev/null
tools="$repo/build/bench/bench"
"$tools/make_corpus" "$corpus" >&2

mkdir -p docs
python3 "$repo/bench/write_performance.py" --runs "$runs" \
  --command-line "$command_line" --corpus "$corpus" \
  --veldrix "$repo/build/bench/veldrix" --floor "$tools/floor_walker" \
  --parallel-floor "$tools/parallel_floor" >docs/performance.md
echo "wrote docs/performance.md" >&2
