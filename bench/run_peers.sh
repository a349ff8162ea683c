#!/usr/bin/env bash
# Measures veldrix, reading directly and with its automatic choice, against
# the single-threaded and the parallel floor walkers, fd and gdu, on every
# shape of tree among the benchmark corpora and on /usr, and writes
# docs/performance.md.
#
#   bench/run_peers.sh [--only NAME,...] [--cold-rounds N] [--out FILE]
#                      CORPUS_DIR [ROUNDS]
#
# CORPUS_DIR receives the corpora (made once, then kept and reused). ROUNDS
# is the number of paired rounds (default 10): each round runs every command
# of a corpus once, side by side, so load from elsewhere hits them alike.
# --cold-rounds N adds N rounds with a cold cache on huge, wide, binary and
# fanout60; there are none unless asked for. Each cold run first drops the
# page cache of the whole machine, which needs root and slows everything else
# running on it. --only keeps some corpora for a quick check (usr, wide,
# huge, binary, fanout60, deep, comb, sparse-chain, chain, siblings); its
# report goes to standard output unless --out names a file.
#
# Needs Google Benchmark (libbenchmark-dev) for the bench preset, fd-find,
# gdu and taskset (util-linux); as root it installs those that are missing
# with apt-get.
set -euo pipefail

usage() {
  cat >&2 <<EOF
usage: $0 [--only NAME,...] [--cold-rounds N] [--out FILE] CORPUS_DIR [ROUNDS]
  ROUNDS           paired rounds with a warm cache (default 10)
  --only NAME,...  some of usr wide huge binary fanout60 deep comb
                   sparse-chain chain siblings; report to standard output
  --cold-rounds N  N rounds with a cold cache (none by default): each run
                   first drops the page cache of the whole machine, which
                   needs root and slows everything else running on it
  --out FILE       where the report goes (default docs/performance.md)
EOF
  exit 2
}
only="" cold="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --only) [ $# -ge 2 ] || usage; only="$2"; shift 2 ;;
    --cold-rounds)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then usage; fi
      cold="$2"; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out="$2"; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
if [ "${cold:-0}" -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
  echo "--cold-rounds drops the page cache, which needs root" >&2
  exit 1
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$(mkdir -p "$1" && cd "$1" && pwd)"
rounds="${2:-10}"
command_line="bench/run_peers.sh${only:+ --only $only}${cold:+ --cold-rounds $cold} CORPUS_DIR${2:+ $2}"
if [ -z "$out" ]; then
  if [ -n "$only" ]; then out=-; else out="$repo/docs/performance.md"; fi
fi

need=()
for tool in fdfind:fd-find gdu:gdu taskset:util-linux; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if command -v dpkg-query >/dev/null; then
  case "$(dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null || true)" in
    *" installed") ;;
    *) need+=(libbenchmark-dev) ;;
  esac
fi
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
if [ -z "$only" ]; then
  "$tools/make_corpus" "$corpus" >&2
else
  # make_corpus makes every corpus when given none by name.
  IFS=, read -r -a listed <<<"$only"
  names=()
  for name in "${listed[@]}"; do
    [ "$name" = usr ] || names+=("$name")
  done
  [ ${#names[@]} -eq 0 ] || "$tools/make_corpus" "$corpus" "${names[@]}" >&2
fi

args=(--rounds "$rounds" --command-line "$command_line" --corpus "$corpus"
      --veldrix "$repo/build/bench/veldrix" --floor "$tools/floor_walker"
      --parallel-floor "$tools/parallel_floor")
[ -z "$only" ] || args+=(--only "$only")
[ -z "$cold" ] || args+=(--cold-rounds "$cold")
if [ "$out" = - ]; then
  python3 "$repo/bench/write_performance.py" "${args[@]}"
else
  mkdir -p "$(dirname "$out")"
  python3 "$repo/bench/write_performance.py" "${args[@]}" >"$out.partial"
  mv "$out.partial" "$out"
  echo "wrote $out" >&2
fi
