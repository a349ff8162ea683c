"""Writes docs/performance.md from the measurements bench/run_peers.sh made.

    write_performance.py WORK RUNS COMMAND_LINE CORPUS_DIR > docs/performance.md
"""
import json, os, statistics, subprocess, sys

work, runs, command_line, corpus = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
names = ["wide", "huge", "linear-small", "deep", "usr"]
peers = ["find", "tree", "fd", "du"]
labels = {"find": "find -xdev -type d", "tree": "tree -d -a", "fd": "fdfind -H -I -t d",
          "du": "du --inodes -x"}

def load(path):
    with open(path) as f:
        return json.load(f)

rows = {}
for name in names:
    d = os.path.join(work, name)
    listing = load(os.path.join(d, "listing.json"))
    rounds = [load(os.path.join(d, f"pair-{r}.json"))["results"] for r in range(1, runs + 1)]
    floor = [r[0]["times"][0] for r in rounds]
    veldrix = [r[1]["times"][0] for r in rounds]
    peer = {r["command"]: r["median"] for r in load(os.path.join(d, "peers.json"))["results"]}
    rss = {}
    for c in ["floor", "veldrix"] + peers:
        try:
            rss[c] = int(open(os.path.join(d, "rss-" + c)).read().split()[-1])
        except (OSError, ValueError, IndexError):
            rss[c] = None
    rows[name] = dict(listing=listing, floor=statistics.median(floor),
                      veldrix=statistics.median(veldrix),
                      ratio=statistics.median(v / f for v, f in zip(veldrix, floor)),
                      peer=peer, rss=rss)

def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip()

cpu = run("sh", "-c", "lscpu | sed -n 's/^Model name: *//p'")
corpus_fs = run("findmnt", "-n", "-o", "FSTYPE", "-T", corpus)
usr_fs = run("findmnt", "-n", "-o", "FSTYPE", "-T", "/usr")
hyperfine = run("hyperfine", "--version")

label = {"usr": "/usr"}
print("# Performance\n")
print("VELDRIX against a floor walker (`bench/floor_walker.cc`: the least work that prints the")
print("same listing) and its peers. Warm cache, standard output to /dev/null, `LC_ALL=C.UTF-8`.")
print(f"veldrix and the floor ran in {runs} paired rounds (one run of each, side by side, after")
print(f"one warm-up); their times are medians of the rounds and the ratio the median of the")
print(f"rounds' ratios. The peers ran under hyperfine with `--warmup 1 --runs {runs}`; their times")
print("are medians, shown as multiples of the floor's median. Peak RSS from `/usr/bin/time -f %M`.\n")
print(f"Produced by `{command_line}` (the corpora from `bench/make_corpus.cc`).\n")
print(f"Machine: {os.cpu_count()} CPUs ({cpu}), Linux {os.uname().release}, file system "
      f"{corpus_fs} (corpora) and {usr_fs} (/usr); {hyperfine}. Other builds shared the machine.\n")

print("## Wall time\n")
print("| corpus | directories | files | floor | veldrix | " + " | ".join(labels[p] for p in peers) + " | same listing |")
print("|---|---:|---:|---:|---:|" + "---:|" * len(peers) + "---|")
for name in names:
    r = rows[name]
    cells = [f"{r['peer'][p] / r['floor']:.2f}" if p in r["peer"] else "-" for p in peers]
    print(f"| {label.get(name, name)} | {r['listing']['directories']:,} | {r['listing']['files']:,} | "
          f"{r['floor']:.3f} s | {r['veldrix']:.3f} s ({r['ratio']:.2f}) | " + " | ".join(cells) +
          f" | {r['listing']['same']} |")
print("\nDirectories and files are those the listing shows (dot-directories are not listed).")
print("\"same listing\": veldrix's standard output is byte for byte the floor's.\n")

print("## Peak resident memory (MiB)\n")
print("| corpus | floor | veldrix | " + " | ".join(labels[p] for p in peers) + " |")
print("|---|---:|---:|" + "---:|" * len(peers))
def mib(v):
    return "-" if v is None else f"{v / 1024:.1f}"
for name in names:
    r = rows[name]["rss"]
    print(f"| {label.get(name, name)} | {mib(r['floor'])} | {mib(r['veldrix'])} | " +
          " | ".join(mib(r[p]) for p in peers) + " |")

print("\n## Targets\n")
def check(ok):
    return "met" if ok else "**missed**"
for name in ["wide", "huge", "usr"]:
    ratio = rows[name]["ratio"]
    print(f"- veldrix / floor on {label.get(name, name)}: {ratio:.3f} (at most 1.10): {check(ratio <= 1.10)}")
rv, rf = rows["huge"]["rss"]["veldrix"], rows["huge"]["rss"]["floor"]
if rv and rf:
    print(f"- peak RSS on huge, veldrix / floor: {rv / rf:.3f} (at most 1.25): {check(rv / rf <= 1.25)}")
small, big = rows["linear-small"], rows["huge"]
size = big["listing"]["directories"] / small["listing"]["directories"]
for who in ["veldrix", "floor"]:
    t = big[who] / small[who]
    print(f"- linear growth, {who}: huge / linear-small time {t:.2f} for {size:.2f} times the "
          f"directories, {t / size:.3f} of the size ratio (at most 1.2)" +
          (f": {check(t / size <= 1.2)}" if who == "veldrix" else ""))
