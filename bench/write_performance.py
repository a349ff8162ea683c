"""Measures veldrix against the floor walkers and its peers and writes
docs/performance.md; run by bench/run_peers.sh, which builds the tools and
makes the corpora first.

    write_performance.py --runs N --command-line TEXT --corpus DIR \
        --veldrix BIN --floor BIN --parallel-floor BIN > docs/performance.md
"""
import argparse, hashlib, os, statistics, subprocess, sys, time

p = argparse.ArgumentParser()
for flag in ["--command-line", "--corpus", "--veldrix", "--floor", "--parallel-floor"]:
    p.add_argument(flag, required=True)
p.add_argument("--runs", type=int, default=10)
a = p.parse_args()

env = dict(os.environ, LC_ALL="C.UTF-8")
env.pop("VELDRIX_THREADS", None)
AUTO = ("veldrix", [a.veldrix], {})
DIRECT = ("veldrix, VELDRIX_THREADS=1", [a.veldrix], {"VELDRIX_THREADS": "1"})
FLOOR = ("floor", [a.floor], {})
PFLOOR = ("parallel floor", [a.parallel_floor], {})
FD = ("fd -H -I -t d", ["fdfind", "-H", "-I", "-t", "d"], {})
GDU = ("gdu -n -p -x", ["gdu", "-n", "-p", "-x"], {})


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def run(cmd, cwd, prefix=(), out=subprocess.DEVNULL):
    """Wall seconds of one run."""
    _, argv, extra = cmd
    start = time.perf_counter()
    code = subprocess.call(list(prefix) + argv, cwd=cwd, env=dict(env, **extra),
                           stdout=out, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if code != 0:
        raise SystemExit(f"{cmd[0]} in {cwd} ended with {code}")
    return wall


def peak_kib(cmd, cwd):
    """Peak resident memory of one run, from /usr/bin/time."""
    report = os.path.join(work, "rss")
    run(("time",) + cmd[1:], cwd, prefix=("/usr/bin/time", "-f", "%M", "-o", report))
    return int(open(report).read().split()[-1])


def rounds(cmds, cwd, runs, prefix=()):
    """Per command, the times of `runs` rounds, one run of each per round."""
    for cmd in cmds:  # warm-up
        run(cmd, cwd, prefix)
    times = {cmd[0]: [] for cmd in cmds}
    for _ in range(runs):
        for cmd in cmds:
            times[cmd[0]].append(run(cmd, cwd, prefix))
    return times


def listing(cmd, cwd):
    """A digest of the listing and its number of lines, read as it streams:
    a deep chain's listing runs to gigabytes."""
    _, argv, extra = cmd
    child = subprocess.Popen(argv, cwd=cwd, env=dict(env, **extra),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    digest, lines = hashlib.sha256(), 0
    while block := child.stdout.read(1 << 20):
        digest.update(block)
        lines += block.count(b"\n")
    if child.wait() != 0:
        raise SystemExit(f"{cmd[0]} in {cwd} ended with {child.returncode}")
    return digest.hexdigest(), lines


work = os.path.join(os.path.dirname(os.path.abspath(a.veldrix)), "peers")
os.makedirs(work, exist_ok=True)
corpora = [("usr", "/usr"), ("wide", f"{a.corpus}/wide"), ("huge", f"{a.corpus}/huge"),
           ("deep", f"{a.corpus}/deep"), ("chain", f"{a.corpus}/chain")]
label = {"usr": "/usr", "chain": "chain (100,000 levels)", "deep": "deep (3,000 levels)"}

results = {}
for name, cwd in corpora:
    log(f"== {name}")
    text = listing(FLOOR, cwd)
    same = all(listing(cmd, cwd) == text for cmd in (AUTO, DIRECT, PFLOOR))
    # fd and gdu walk by path, which a 100,000-level chain outgrows.
    cmds = [FLOOR, DIRECT, AUTO, PFLOOR] + ([FD, GDU] if name != "chain" else [])
    times = rounds(cmds, cwd, a.runs)
    results[name] = dict(times=times, same=same, dirs=text[1])

log("== wide on 2 CPUs")
pinned = rounds([FLOOR, DIRECT, AUTO, FD, GDU], f"{a.corpus}/wide", a.runs,
                prefix=("taskset", "-c", "0,1"))

log("== memory")
memory = {}
for name in ["huge", "siblings"]:
    cwd = f"{a.corpus}/{name}"
    memory[name] = {cmd[0]: peak_kib(cmd, cwd) for cmd in (FLOOR, DIRECT, AUTO)}

cold = None
if os.geteuid() == 0:
    log("== cold")
    cold = {}
    for cmd in (FLOOR, DIRECT, AUTO, PFLOOR, FD, GDU):
        subprocess.run(["sync"])
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        cold[cmd[0]] = run(cmd, f"{a.corpus}/wide")


def med(values):
    return statistics.median(values)


def paired(times, x, y):
    """Median over the rounds of x's time over y's."""
    return med([p / q for p, q in zip(times[x], times[y])])


def sh(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip()


def verdict(value, limit):
    return "met" if value <= limit else "**missed**"


cpu = sh("sh", "-c", "lscpu | sed -n 's/^Model name: *//p'")
dev = os.stat(a.corpus).st_dev
rot = "none"
for q in (f"/sys/dev/block/{os.major(dev)}:{os.minor(dev)}/queue/rotational",
          f"/sys/dev/block/{os.major(dev)}:{os.minor(dev)}/../queue/rotational"):
    try:
        rot = open(q).read().strip()
        break
    except OSError:
        pass

out = []
w = out.append
w("# Performance\n")
w("VELDRIX as installed (the automatic choice), and reading directly (`VELDRIX_THREADS=1`),")
w("against two floors and two peers. The floor (`bench/floor_walker.cc`) is the least work that")
w("prints the same listing on one thread; the parallel floor (`bench/parallel_floor.cc`) is the")
w("same work with the reading spread over one thread per CPU, then one print. Warm cache,")
w("standard output to /dev/null, `LC_ALL=C.UTF-8`. Each corpus ran in "
  f"{a.runs} rounds after one warm-up, each round one run of every command side by side; times")
w("are the medians of the rounds, and each ratio is the median of the rounds' ratios.\n")
w(f"Produced by `{a.command_line}` in one run ({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}).")
w(f"Machine: {os.cpu_count()} CPUs ({cpu}), Linux {os.uname().release}; the corpora's disk reports")
w(f"`queue/rotational` = {rot}. Other engineers' builds and tests shared the machine, so single")
w("figures move by several per cent from run to run; the paired ratios move less.\n")

w("## Wall time (15 CPUs)\n")
cols = [FLOOR, DIRECT, AUTO, PFLOOR, FD, GDU]
w("| corpus | directories | " + " | ".join(c[0] for c in cols) + " | same listing |")
w("|---|---:|" + "---:|" * len(cols) + "---|")
for name, _ in corpora:
    r = results[name]
    cells = [f"{med(r['times'][c[0]]):.3f} s" if c[0] in r["times"] else "-" for c in cols]
    w(f"| {label.get(name, name)} | {r['dirs']:,} | " + " | ".join(cells) +
      f" | {'yes' if r['same'] else '**no**'} |")
w("\n\"same listing\": the standard output of veldrix (both ways) and of the parallel floor is")
w("byte for byte the floor's.\n")

w("## Wide on 2 CPUs (`taskset -c 0,1`)\n")
w("| " + " | ".join(c[0] for c in (FLOOR, DIRECT, AUTO, FD, GDU)) + " |")
w("|" + "---:|" * 5)
w("| " + " | ".join(f"{med(pinned[c[0]]):.3f} s" for c in (FLOOR, DIRECT, AUTO, FD, GDU)) + " |\n")

w("## Peak resident memory (`ru_maxrss`)\n")
w("| corpus | floor | VELDRIX_THREADS=1 | automatic | automatic / direct |")
w("|---|---:|---:|---:|---:|")
for name in memory:
    m = memory[name]
    w(f"| {name} | {m[FLOOR[0]] / 1024:.1f} MiB | {m[DIRECT[0]] / 1024:.1f} MiB | "
      f"{m[AUTO[0]] / 1024:.1f} MiB | {m[AUTO[0]] / m[DIRECT[0]]:.2f} |")
w("\nsiblings: 1,000,000 directories in one directory.\n")

w("## Cold cache on wide\n")
if cold:
    w("Page cache dropped (`echo 3 > /proc/sys/vm/drop_caches`) before each run; one run each.\n")
    w("| " + " | ".join(cold) + " |")
    w("|" + "---:|" * len(cold))
    w("| " + " | ".join(f"{v:.2f} s" for v in cold.values()) + " |\n")
else:
    w("Not run: dropping the page cache needs root.\n")

w("## Targets\n")
targets = []
for name, _ in corpora:
    v = paired(results[name]["times"], AUTO[0], DIRECT[0])
    targets.append((f"automatic / VELDRIX_THREADS=1 on {label.get(name, name)}", v, 1.05))
for name in ["usr", "wide", "huge"]:
    v = paired(results[name]["times"], AUTO[0], PFLOOR[0])
    targets.append((f"automatic / parallel floor on {label.get(name, name)}", v, 1.3))
for name, limit in [("usr", 0.5), ("wide", 0.5), ("huge", 0.8)]:
    t = results[name]["times"]
    v = med(t[AUTO[0]]) / min(med(t[FD[0]]), med(t[GDU[0]]))
    targets.append((f"automatic / the faster of fd and gdu on {label.get(name, name)}", v, limit))
targets.append(("automatic / floor on wide, 2 CPUs", paired(pinned, AUTO[0], FLOOR[0]), 0.75))
for name in ["wide", "huge", "usr"]:
    v = paired(results[name]["times"], DIRECT[0], FLOOR[0])
    targets.append((f"VELDRIX_THREADS=1 / floor on {label.get(name, name)}", v, 1.10))
for name in memory:
    m = memory[name]
    targets.append((f"peak memory, automatic / VELDRIX_THREADS=1 on {name}",
                    m[AUTO[0]] / m[DIRECT[0]], 1.5))
for text, value, limit in targets:
    w(f"- {text}: {value:.2f} (at most {limit}): {verdict(value, limit)}")
w("")
print("\n".join(out))
