#!/usr/bin/env bash
# Measures veldrix at each VELDRIX_THREADS setting (unset, 1, 16, 64, 256)
# beside fd, gdu, bfs and find through the latency model (bench/latency_fs),
# a FUSE pass-through that holds every request for a set delay, as a
# network share's round trip would: at 0, 0.5 and 2 ms, on a binary tree of
# 4,095 directories, a tree of fan-out 12 four levels deep (1,885
# directories with 10 to 30 files each) and a 300-level chain, in paired
# rounds, with the operations per directory that the model counted for each
# tool. Writes a markdown report.
#
#   bench/run_latency.sh [--out FILE] [--veldrix PATH] [--model PATH]
#                        [--delays MS,...] [--slow-rounds N] SCRATCH_DIR [ROUNDS]
#
# SCRATCH_DIR receives the trees (made once, then kept) and the mount point.
# ROUNDS is the number of paired rounds (default 5); a command whose first
# run takes more than 10 s (one thread at 2 ms on the bushy trees) runs in
# --slow-rounds of them (default 3), and one whose first run takes more than
# a minute (a walk by path down the chain at 2 ms) runs once, so that the
# whole at 5 rounds takes about half an hour, estimated at the start.
# veldrix is build/bench/veldrix, else build/release/veldrix, unless
# --veldrix names one; the model is the one the bench or test preset built,
# else it is compiled into SCRATCH_DIR. The report goes to standard output
# unless --out names a file.
#
# Mounting needs root: the script says so and stops otherwise, and runs in
# a mount namespace of its own, so that no mount outlives it. Needs fd-find,
# gdu, bfs and libfuse3-dev.
set -euo pipefail

usage() {
  cat >&2 <<EOF
usage: $0 [--out FILE] [--veldrix PATH] [--model PATH] [--delays MS,...]
          [--slow-rounds N] SCRATCH_DIR [ROUNDS]
  ROUNDS            paired rounds (default 5)
  --delays MS,...   the model's delays in milliseconds (default 0,0.5,2)
  --slow-rounds N   rounds for a command whose first run took over 10 s
                    (default 3)
  --veldrix PATH    the program measured (default build/bench/veldrix, else
                    build/release/veldrix)
  --model PATH      the latency model (default: the bench or test preset's)
  --out FILE        where the report goes (default standard output)
EOF
  exit 2
}
number='^[0-9]+$'
out="" veldrix="" model="" delays="0,0.5,2" slow=3
original=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --out) [ $# -ge 2 ] || usage; out="$2"; shift 2 ;;
    --veldrix) [ $# -ge 2 ] || usage; veldrix="$2"; shift 2 ;;
    --model) [ $# -ge 2 ] || usage; model="$2"; shift 2 ;;
    --delays)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9.]+(,[0-9.]+)*$ ]]; then usage; fi
      delays="$2"; shift 2 ;;
    --slow-rounds)
      if [ $# -lt 2 ] || ! [[ "$2" =~ $number ]]; then usage; fi
      slow="$2"; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || usage
rounds="${2:-5}"
[[ "$rounds" =~ $number ]] && [ "$rounds" -gt 0 ] || usage

if [ "$(id -u)" -ne 0 ]; then
  echo "$0 mounts the latency model, which needs root: run it as root" >&2
  exit 1
fi
if [ -z "${VELDRIX_LATENCY_NAMESPACE:-}" ]; then
  echo "running in a private mount namespace" >&2
  VELDRIX_LATENCY_NAMESPACE=1 exec unshare --mount --propagation private \
    -- "$0" "${original[@]}"
fi

repo="$(cd "$(dirname "$0")/.." && pwd)"
for tool in fdfind:fd-find gdu:gdu bfs:bfs find:findutils; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "please install ${tool#*:}" >&2; exit 1; }
done
mkdir -p "$1"
scratch="$(cd "$1" && pwd)"
if [ -z "$veldrix" ]; then
  for candidate in "$repo/build/bench/veldrix" "$repo/build/release/veldrix"; do
    if [ -x "$candidate" ]; then veldrix="$candidate"; break; fi
  done
  [ -n "$veldrix" ] || {
    echo "no veldrix built: cmake --workflow --preset bench (or release), or --veldrix PATH" >&2
    exit 1
  }
fi
veldrix="$(cd "$(dirname "$veldrix")" && pwd)/$(basename "$veldrix")"
if [ -z "$model" ]; then
  for candidate in "$repo/build/bench/bench/latency_fs/latency_fs" \
                   "$repo/build/test/bench/latency_fs/latency_fs"; do
    if [ -x "$candidate" ]; then model="$candidate"; break; fi
  done
  if [ -z "$model" ]; then
    model="$scratch/latency_fs"
    echo "building the latency model into $model" >&2
    # shellcheck disable=SC2046  # pkg-config's flags are words
    c++ -std=c++20 -O2 -o "$model" "$repo/bench/latency_fs/latency_fs.cc" \
      $(pkg-config --cflags --libs fuse3)
  fi
fi
echo "veldrix: $veldrix; model: $model" >&2

command_line="bench/run_latency.sh"
[ "$delays" = "0,0.5,2" ] || command_line+=" --delays $delays"
[ "$slow" = 3 ] || command_line+=" --slow-rounds $slow"
command_line+=" SCRATCH_DIR${2:+ $2}"
args=(--scratch "$scratch" --veldrix "$veldrix" --model "$model"
      --rounds "$rounds" --slow-rounds "$slow" --delays "$delays"
      --command-line "$command_line")
if [ -z "$out" ]; then
  python3 "$repo/bench/latency_runs.py" "${args[@]}"
else
  mkdir -p "$(dirname "$out")"
  python3 "$repo/bench/latency_runs.py" "${args[@]}" >"$out.partial"
  mv "$out.partial" "$out"
  echo "wrote $out" >&2
fi
