#!/usr/bin/env bash
# Measures read-ahead: veldrix (automatic choice), veldrix with read-ahead
# forced on, the single-threaded floor walker, fd and gdu, on the benchmark
# corpora; the same on 2 CPUs; peak memory on huge; and a cold-cache run where
# the caches can be dropped. Prints a Markdown section for docs/performance.md.
#
#   bench/read_ahead_peers.sh CORPUS_DIR FLOOR_WALKER [RUNS]
#
# CORPUS_DIR holds the corpora made by bench/make_corpus (wide, huge, deep);
# FLOOR_WALKER is the floor walker binary built from bench/floor_walker.cc.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 CORPUS_DIR FLOOR_WALKER [RUNS]" >&2
  exit 2
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$(cd "$1" && pwd)"
floor="$(realpath "$2")"
runs="${3:-5}"

for tool in hyperfine fdfind gdu /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cd "$repo"
cmake --workflow --preset release >/dev/null
veldrix="$repo/build/release/veldrix"
forced="env VELDRIX_THREADS=16 $veldrix"
work="$repo/build/read-ahead-peers"
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8

# Median wall time in seconds of one command in a hyperfine export.
median() {
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"];
print(" ".join("%.3f" % x["median"] for x in r))' "$1"
}

measure() {  # name dir prefix
  local name="$1" dir="$2" prefix="$3"
  (cd "$dir" && hyperfine -N --warmup 1 --runs "$runs" --output null \
    --style none --export-json "$work/$name.json" \
    -n floor "$prefix $floor" \
    -n veldrix "$prefix $veldrix" \
    -n forced "$prefix $forced" \
    -n fd "$prefix fdfind -H -I -t d" \
    -n gdu "$prefix gdu -n -p -c ." >/dev/null)
}

rotational=$(python3 -c 'import os,sys
d=os.stat(sys.argv[1]).st_dev
p="/sys/dev/block/%d:%d" % (os.major(d), os.minor(d))
for q in (p+"/queue/rotational", p+"/../queue/rotational"):
    try: print(open(q).read().strip()); break
    except OSError: pass
else: print("none")' "$corpus")

echo "## Read-ahead"
echo
echo "Command: \`bench/read_ahead_peers.sh CORPUS_DIR FLOOR_WALKER $runs\`" \
  "($(nproc) CPUs, warm cache, output to /dev/null, medians of $runs runs" \
  "after one warm-up; $(date -u +%Y-%m-%d))."
echo "The corpora's disk reports rotational=$rotational, so the automatic" \
  "choice $( [ "$rotational" = 1 ] && echo "leaves read-ahead off there: \`veldrix\` below reads directly, and \`forced\` is the same program with VELDRIX_THREADS=16" || echo "uses read-ahead")."
echo
echo "| corpus | CPUs | floor s | veldrix s | forced s | fd s | gdu s | forced/floor | forced/min(fd,gdu) |"
echo "|---|---|---|---|---|---|---|---|---|"
row() {  # name cpus
  read -r f v r d g <<<"$(median "$work/$1.json")"
  python3 -c 'import sys
f,v,r,d,g=map(float,sys.argv[3:8])
print("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f |" % (sys.argv[1], sys.argv[2], f, v, r, d, g, r/f, r/min(d,g)))' \
    "${1%-2cpu}" "$2" "$f" "$v" "$r" "$d" "$g"
}
for name in wide huge deep; do
  measure "$name" "$corpus/$name" ""
  row "$name" "$(nproc)"
done
measure wide-2cpu "$corpus/wide" "taskset -c 0,1"
row wide-2cpu 2

echo
echo "Peak resident memory on huge (\`/usr/bin/time -f %M\`):"
cd "$corpus/huge"
f=$(/usr/bin/time -f %M "$floor" 2>&1 >/dev/null | tail -1)
r=$(/usr/bin/time -f %M $forced 2>&1 >/dev/null | tail -1)
echo "floor $f KiB, forced $r KiB, ratio $(python3 -c "print('%.2f' % ($r/$f))")."

echo
if echo 3 2>/dev/null >/proc/sys/vm/drop_caches; then
  cold=()
  for cmd in "$floor" "$forced" "fdfind -H -I -t d"; do
    echo 3 >/proc/sys/vm/drop_caches
    /usr/bin/time -f %e -o "$work/cold" $cmd >/dev/null 2>&1
    cold+=("$(tail -1 "$work/cold")")
  done
  echo "Cold cache on huge (caches dropped before each run, one run each):" \
    "floor ${cold[0]} s, forced ${cold[1]} s, fd ${cold[2]} s."
else
  echo "Cold cache: dropping the page cache was refused here, so no cold run."
fi
