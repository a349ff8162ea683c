#!/usr/bin/env bash
# What the options cost, measured from outside the program:
#  - -J against the plain listing: wall time and peak memory (max RSS) of
#    `veldrix -J TREE` and `veldrix TREE`, both to /dev/null, in paired rounds
#    (each round runs both, the order alternating), medians and their ratio;
#  - -L 2: the directories a run opens and reads, counted with strace, against
#    the directories of levels 0 to 2 that find counts, with VELDRIX_THREADS
#    unset and 16.
#
#   bench/run_options.sh [--binary PATH] CORPUS_DIR [ROUNDS]
#
# CORPUS_DIR holds the corpora of bench/run_peers.sh (wide and huge are used;
# a missing one is passed over). ROUNDS is the number of paired rounds
# (default 7). The binary is build/bench/veldrix unless --binary names
# another. Needs strace and GNU time (/usr/bin/time).
set -euo pipefail

usage() {
  echo "usage: $0 [--binary PATH] CORPUS_DIR [ROUNDS]" >&2
  exit 2
}
repo="$(cd "$(dirname "$0")/.." && pwd)"
bin="$repo/build/bench/veldrix"
if [ "${1:-}" = "--binary" ]; then
  [ $# -ge 2 ] || usage
  bin="$2"
  shift 2
fi
[ $# -ge 1 ] || usage
corpus="$1"
rounds="${2:-7}"
[[ "$rounds" =~ ^[0-9]+$ ]] && [ "$rounds" -ge 1 ] || usage
[ -x "$bin" ] || { echo "no program at $bin" >&2; exit 1; }
for tool in strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/veldrix-options.XXXXXX")"
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run: seconds of wall time and KiB of max RSS, appended to $2 and $3.
measure() {
  local times="$1" peaks="$2"
  shift 2
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>/dev/null
  end=$EPOCHREALTIME
  echo "$end - $start" | bc -l >>"$times"
  cat "$work/rss" >>"$peaks"
}

echo "## -J against the listing ($rounds paired rounds, medians, output to /dev/null)"
echo
echo "| tree | VELDRIX_THREADS | listing s | -J s | time ratio | listing max RSS MiB | -J max RSS MiB | memory ratio |"
echo "|---|---|---|---|---|---|---|---|"
for name in wide huge; do
  tree="$corpus/$name"
  [ -d "$tree" ] || continue
  # Read-ahead's memory grows while the scan waits, so its peak moves from
  # run to run; reading directly shows the program's own.
  for threads in unset 1; do
    environment=(env -u VELDRIX_THREADS)
    [ "$threads" = unset ] || environment=(env VELDRIX_THREADS="$threads")
    rm -f "$work"/t.* "$work"/m.*
    # One run of each first, unmeasured, so both find the cache alike.
    "${environment[@]}" "$bin" "$tree" >/dev/null 2>&1
    "${environment[@]}" "$bin" -J "$tree" >/dev/null 2>&1
    for round in $(seq "$rounds"); do
      if [ $((round % 2)) -eq 1 ]; then
        measure "$work/t.plain" "$work/m.plain" "${environment[@]}" "$bin" "$tree"
        measure "$work/t.json" "$work/m.json" "${environment[@]}" "$bin" -J "$tree"
      else
        measure "$work/t.json" "$work/m.json" "${environment[@]}" "$bin" -J "$tree"
        measure "$work/t.plain" "$work/m.plain" "${environment[@]}" "$bin" "$tree"
      fi
    done
    tp=$(median <"$work/t.plain") tj=$(median <"$work/t.json")
    mp=$(median <"$work/m.plain") mj=$(median <"$work/m.json")
    printf '| %s | %s | %.3f | %.3f | %.2f | %.1f | %.1f | %.2f |\n' "$name" \
      "$threads" "$tp" "$tj" "$(echo "$tj / $tp" | bc -l)" \
      "$(echo "$mp / 1024" | bc -l)" "$(echo "$mj / 1024" | bc -l)" \
      "$(echo "$mj / $mp" | bc -l)"
  done
done

tree="$corpus/huge"
[ -d "$tree" ] || exit 0
# The directories of levels 0 to 2 that are listed: none below a directory
# whose name begins with a period, nor that directory itself.
expected=$(cd "$tree" && find . -mindepth 0 -maxdepth 2 -type d \
  \( -name '.?*' -prune -o -print \) | wc -l)
echo
echo "## -L 2 on huge: directories opened and read (strace -f)"
echo
echo "Directories of levels 0 to 2 (find): $expected."
echo
echo "| VELDRIX_THREADS | directories opened | read to their end | openat | openat2 | getdents64 | tree lines |"
echo "|---|---|---|---|---|---|---|"
for threads in unset 16; do
  environment=(env -u VELDRIX_THREADS)
  [ "$threads" = unset ] || environment=(env VELDRIX_THREADS="$threads")
  # Every successful open of a directory below the root (the root is opened
  # as ".", once for the argument and once by the search), and every read
  # that found the end of one.
  "${environment[@]}" strace -f -qq -o "$work/trace" \
    -e trace=openat,openat2,getdents64 -e status=successful \
    "$bin" -L 2 "$tree" >"$work/listing" 2>/dev/null
  opened=$(grep -c 'O_DIRECTORY' "$work/trace" || true)
  ended=$(grep -c 'getdents64.*= 0$' "$work/trace" || true)
  "${environment[@]}" strace -f -qq -c -o "$work/summary" \
    -e trace=openat,openat2,getdents64 "$bin" -L 2 "$tree" >/dev/null 2>&1
  calls() { awk -v name="$1" '$NF == name { print $4 }' "$work/summary"; }
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$threads" "$opened" \
    "$ended" "$(calls openat)" "$(calls openat2)" "$(calls getdents64)" \
    "$(wc -l <"$work/listing")"
done
echo
echo "Directories opened counts every successful open with O_DIRECTORY, the"
echo "root's twice (the argument and the search); the calls are strace -c's,"
echo "failed ones included."
