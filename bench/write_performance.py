"""Measures veldrix against the floor walkers and its peers on every shape of
tree and writes the report (docs/performance.md); run by bench/run_peers.sh,
which builds the tools and makes the corpora first.

    write_performance.py --corpus DIR --veldrix BIN --floor BIN \
        --parallel-floor BIN --command-line TEXT [--rounds N] \
        [--cold-rounds N] [--memory-rounds N] [--only NAME,...] > REPORT

Every measurement is made in paired rounds: a round runs each command of the
corpus once, side by side (in an order rotated from round to round), so that
load from elsewhere hits them alike. Times are the medians of the rounds;
each ratio is the median of the rounds' ratios. --only keeps the named
corpora (usr, wide, huge, binary, deep, comb, sparse-chain, chain,
siblings) and the sections and targets that use them.
"""
import argparse
import fcntl
import os
import signal
import statistics
import subprocess
import sys
import time

p = argparse.ArgumentParser()
for flag in ["--command-line", "--corpus", "--veldrix", "--floor", "--parallel-floor"]:
    p.add_argument(flag, required=True)
p.add_argument("--rounds", type=int, default=10)
p.add_argument("--cold-rounds", type=int, help="default: --rounds")
p.add_argument("--memory-rounds", type=int, default=3,
               help="rounds on siblings, which serves only memory")
p.add_argument("--only", help="comma-separated corpus names")
a = p.parse_args()
cold_rounds = a.cold_rounds if a.cold_rounds is not None else a.rounds

env = dict(os.environ, LC_ALL="C.UTF-8")
env.pop("VELDRIX_THREADS", None)
FLOOR = ("floor", [a.floor], {})
DIRECT = ("veldrix, VELDRIX_THREADS=1", [a.veldrix], {"VELDRIX_THREADS": "1"})
AUTO = ("veldrix", [a.veldrix], {})
PFLOOR = ("parallel floor", [a.parallel_floor], {})
OWN = ("parallel floor, own tables", [a.parallel_floor, "--own-tables"], {})
FD = ("fd -H -I -t d", ["fdfind", "-H", "-I", "-t", "d"], {})
GDU = ("gdu -n -p -x", ["gdu", "-n", "-p", "-x"], {})
PINNED = ("taskset", "-c", "0,1")

LABEL = {"usr": "/usr", "deep": "deep (3,000 levels)", "comb": "comb (3,000 levels)",
         "sparse-chain": "sparse chain (3,000 levels)", "chain": "chain (100,000 levels)",
         "binary": "binary tree"}
BUSHY = ["usr", "wide", "huge", "binary"]
CHAINS = ["deep", "comb", "sparse-chain", "chain"]
ALL = BUSHY + CHAINS + ["siblings"]
wanted = ALL if not a.only else [n.strip() for n in a.only.split(",") if n.strip()]
unknown = [n for n in wanted if n not in ALL]
if unknown:
    raise SystemExit(f"unknown corpus {', '.join(unknown)}; known: {', '.join(ALL)}")


def label(name):
    return LABEL.get(name, name)


def where(name):
    return "/usr" if name == "usr" else os.path.join(a.corpus, name)


def commands(name):
    if name in BUSHY:
        return [FLOOR, DIRECT, AUTO, PFLOOR, OWN, FD, GDU]
    if name == "siblings":
        return [FLOOR, DIRECT, AUTO]
    # fd and gdu walk by path, which a 100,000-level chain outgrows.
    return [FLOOR, DIRECT, AUTO, PFLOOR] + ([FD, GDU] if name != "chain" else [])


started = time.monotonic()


def log(text):
    print(f"[{time.monotonic() - started:6.0f} s] {text}", file=sys.stderr, flush=True)


class Run:
    """One run: wall seconds and the child's resource use."""

    def __init__(self, wall, usage):
        self.wall = wall
        self.peak_kib = usage.ru_maxrss
        self.voluntary = usage.ru_nvcsw
        self.involuntary = usage.ru_nivcsw


devnull = os.open(os.devnull, os.O_WRONLY)


def run(cmd, cwd, prefix=()):
    name, argv, extra = cmd
    argv = list(prefix) + argv
    os.chdir(cwd)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, dict(env, **extra),
                          file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                        (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{name} in {cwd} ended with {os.waitstatus_to_exitcode(status)}")
    return Run(wall, usage)


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def rounds(cmds, cwd, count, prefix=(), cold=False):
    """Per command name, its runs in `count` rounds."""
    runs = {cmd[0]: [] for cmd in cmds}
    for r in range(count):
        for k in range(len(cmds)):
            cmd = cmds[(r + k) % len(cmds)]
            if cold:
                drop_caches()
            runs[cmd[0]].append(run(cmd, cwd, prefix))
    return runs


def same_listings(name):
    """Whether veldrix both ways and the parallel floor print the floor's
    listing byte for byte, and its number of lines. The listings are read
    side by side as they stream, block by block: a deep chain's runs to
    gigabytes."""
    cmds = [FLOOR, DIRECT, AUTO] + [c for c in (PFLOOR, OWN) if c in commands(name)]
    children = []
    for _, argv, extra in cmds:
        child = subprocess.Popen(argv, cwd=where(name), env=dict(env, **extra),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        fcntl.fcntl(child.stdout.fileno(), fcntl.F_SETPIPE_SZ, 1 << 20)
        children.append(child)
    floor, others = children[0], children[1:]
    alike = [True] * len(others)
    lines = 0
    while True:
        block = floor.stdout.read(1 << 20)
        lines += block.count(b"\n")
        for k, child in enumerate(others):
            if alike[k] and child.stdout.read(len(block) or 1) != block:
                alike[k] = False
                child.kill()
        if not block:
            break
    for child in children:
        child.stdout.close()
        if child.wait() != 0 and child.returncode != -signal.SIGKILL:
            raise SystemExit(f"{' '.join(child.args)} in {where(name)} ended with {child.returncode}")
    return all(alike), lines


def med(values):
    return statistics.median(values)


def walls(runs, cmd):
    return [r.wall for r in runs[cmd[0]]]


def paired(runs, x, y):
    """Median over the rounds of x's time over y's."""
    return med([p / q for p, q in zip(walls(runs, x), walls(runs, y))])


def paired_fastest(runs, x, ys):
    """Median over the rounds of x's time over the fastest of ys that round."""
    return med([p / min(qs) for p, qs in zip(walls(runs, x), zip(*(walls(runs, y) for y in ys)))])


def seconds(runs, cmd):
    return f"{med(walls(runs, cmd)):.3f} s" if cmd[0] in runs else "-"


# The measurements. The cold ones come last: dropping the page cache leaves
# every corpus to be read from disk again.
for name in wanted:
    if not os.path.isdir(where(name)):
        raise SystemExit(f"no corpus {where(name)}")

warm, same, dirs = {}, {}, {}
for name in [n for n in BUSHY + CHAINS if n in wanted]:
    log(f"{name}: listings")
    # The listings also warm the cache for the rounds.
    same[name], dirs[name] = same_listings(name)
    log(f"{name}: {a.rounds} rounds")
    warm[name] = rounds(commands(name), where(name), a.rounds)

pinned = {}
for name in [n for n in ["wide"] + CHAINS if n in wanted]:
    log(f"{name} on 2 CPUs: {a.rounds} rounds")
    pinned[name] = rounds([FLOOR, DIRECT, AUTO], where(name), a.rounds, PINNED)

memory = {}
if "huge" in warm:
    memory["huge"] = warm["huge"]
if "siblings" in wanted:
    log("siblings: listings")
    same["siblings"], dirs["siblings"] = same_listings("siblings")
    log(f"siblings: {a.memory_rounds} rounds")
    memory["siblings"] = rounds(commands("siblings"), where("siblings"), a.memory_rounds)

root = os.geteuid() == 0
cold = {}
cold_cmds = [AUTO, PFLOOR, FD, GDU]
for name in [n for n in ["wide", "binary"] if n in wanted and root]:
    log(f"{name} cold: {cold_rounds} rounds")
    cold[name] = rounds(cold_cmds, where(name), cold_rounds, cold=True)
log("done")


def sh(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout.strip()


def rotational():
    dev = os.stat(a.corpus).st_dev
    base = f"/sys/dev/block/{os.major(dev)}:{os.minor(dev)}"
    for q in (f"{base}/queue/rotational", f"{base}/../queue/rotational"):
        try:
            return open(q).read().strip()
        except OSError:
            pass
    return "unknown"


cpus = os.cpu_count()
model = sh("sh", "-c", "lscpu | sed -n 's/^Model name: *//p'") or "unknown model"
out = []
w = out.append
w("# Performance\n")
w("VELDRIX as installed (the automatic choice), and reading directly (`VELDRIX_THREADS=1`),")
w("against two floors and two peers. The floor (`bench/floor_walker.cc`) is the least work that")
w("prints the same listing on one thread; the parallel floor (`bench/parallel_floor.cc`) is the")
w("same work spread over one thread per CPU (a stack per worker, idle workers stealing), then")
w("one print. Its threads share one descriptor table, whose lock every open and close takes;")
w("\"own tables\" (`--own-tables`, no target refers to it) gives each helper thread a table of")
w("its own, to show what that lock costs.\n")
w("Warm cache unless said otherwise, standard output to /dev/null, `LC_ALL=C.UTF-8`. Every")
w("figure comes from paired rounds: a round runs each command of the corpus once, side by side,")
w("in an order rotated from round to round. Times are the medians of the rounds, and each ratio")
w("is the median of the rounds' ratios.\n")
w(f"Produced by `{a.command_line}` in one run ({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}),")
counts = [f"{a.rounds} rounds warm"]
if cold:
    counts.append(f"{cold_rounds} cold")
if "siblings" in memory:
    counts.append(f"{a.memory_rounds} on siblings")
took = time.monotonic() - started
w(f"{', '.join(counts)}; it took " +
  (f"{took / 60:.0f} minutes." if took >= 120 else f"{took:.0f} s."))
w(f"Machine: {cpus} CPUs ({model}), Linux {os.uname().release}; the corpora's disk reports")
w(f"`queue/rotational` = {rotational()}. Other work may have shared the machine: single")
w("figures move by several per cent from run to run; the paired ratios move less.\n")

shown = [n for n in BUSHY + CHAINS if n in warm]
if shown:
    w(f"## Wall time ({cpus} CPUs)\n")
    cols = [FLOOR, DIRECT, AUTO, PFLOOR, OWN, FD, GDU]
    w("| corpus | directories | " + " | ".join(c[0] for c in cols) + " | same listing |")
    w("|---|---:|" + "---:|" * len(cols) + "---|")
    for name in shown:
        w(f"| {label(name)} | {dirs[name]:,} | " +
          " | ".join(seconds(warm[name], c) for c in cols) +
          f" | {'yes' if same[name] else '**no**'} |")
    w("\n\"same listing\": the standard output of veldrix (both ways) and of the parallel floor")
    w("(both ways where both ran) is byte for byte the floor's.\n")
    w("Paired ratios:\n")
    w("| corpus | veldrix / parallel floor | veldrix / VELDRIX_THREADS=1 | "
      "VELDRIX_THREADS=1 / floor | parallel floor / floor | own tables / parallel floor |")
    w("|---|---:|---:|---:|---:|---:|")
    for name in shown:
        r = warm[name]
        own = f"{paired(r, OWN, PFLOOR):.2f}" if OWN[0] in r else "-"
        w(f"| {label(name)} | {paired(r, AUTO, PFLOOR):.2f} | {paired(r, AUTO, DIRECT):.2f} | "
          f"{paired(r, DIRECT, FLOOR):.2f} | {paired(r, PFLOOR, FLOOR):.2f} | {own} |")
    w("")

if pinned:
    w("## On 2 CPUs (`taskset -c 0,1`)\n")
    w("| corpus | floor | VELDRIX_THREADS=1 | veldrix | veldrix / floor | "
      "veldrix / VELDRIX_THREADS=1 |")
    w("|---|---:|---:|---:|---:|---:|")
    for name, r in pinned.items():
        w(f"| {label(name)} | {seconds(r, FLOOR)} | {seconds(r, DIRECT)} | {seconds(r, AUTO)} | "
          f"{paired(r, AUTO, FLOOR):.2f} | {paired(r, AUTO, DIRECT):.2f} |")
    w("")


def peak(runs, cmd):
    return med([r.peak_kib for r in runs[cmd[0]]])


if memory:
    w("## Peak resident memory\n")
    sources = {"huge": "huge's from its rounds above",
               "siblings": "siblings' (1,000,000 directories in one) from rounds of its own"}
    w("The children's peak resident set (`ru_maxrss` from `wait4`), median of the rounds: " +
      ", ".join(sources[n] for n in memory) + ".\n")
    w("| corpus | floor | VELDRIX_THREADS=1 | veldrix | veldrix / VELDRIX_THREADS=1 |")
    w("|---|---:|---:|---:|---:|")
    for name, r in memory.items():
        w(f"| {name} | {peak(r, FLOOR) / 1024:.1f} MiB | {peak(r, DIRECT) / 1024:.1f} MiB | "
          f"{peak(r, AUTO) / 1024:.1f} MiB | {peak(r, AUTO) / peak(r, DIRECT):.2f} |")
    if "siblings" in memory:
        r = memory["siblings"]
        w(f"\nsiblings, wall time: floor {seconds(r, FLOOR)}, VELDRIX_THREADS=1 {seconds(r, DIRECT)}, "
          f"veldrix {seconds(r, AUTO)}; same listing: {'yes' if same['siblings'] else '**no**'}.")
    w("")

switched = [n for n in CHAINS if n in warm]
if switched:
    w("## Context switches on the chains\n")
    w("Per run, medians of the rounds above (`ru_nvcsw` voluntary, `ru_nivcsw` involuntary, all")
    w("threads): what waiting and waking costs where there is nothing to share.\n")
    w("| corpus | VELDRIX_THREADS=1 | veldrix | parallel floor |")
    w("|---|---:|---:|---:|")
    for name in switched:
        r = warm[name]
        cells = [f"{med([x.voluntary for x in r[c[0]]]):.0f} / {med([x.involuntary for x in r[c[0]]]):.0f}"
                 for c in (DIRECT, AUTO, PFLOOR)]
        w(f"| {label(name)} | " + " | ".join(cells) + " |")
    w("")

if any(n in wanted for n in ["wide", "binary"]):
    w("## Cold cache\n")
    if cold:
        w("Page cache dropped (`sync; echo 3 > /proc/sys/vm/drop_caches`) before each run. The")
        w("single-threaded floor and `VELDRIX_THREADS=1` are left out: cold, one run of either")
        w("takes longer than a round of the four below.\n")
        w("| corpus | " + " | ".join(c[0] for c in cold_cmds) + " | veldrix / parallel floor |")
        w("|---|" + "---:|" * (len(cold_cmds) + 1))
        for name, r in cold.items():
            w(f"| {label(name)} | " + " | ".join(seconds(r, c) for c in cold_cmds) +
              f" | {paired(r, AUTO, PFLOOR):.2f} |")
        w("")
    else:
        w("Not run: dropping the page cache needs root.\n")

targets = []


def target(text, value, limit):
    targets.append((text, value, limit))


for name in [n for n in ["usr", "wide", "huge", "binary"] if n in warm]:
    target(f"veldrix / parallel floor on {label(name)}", paired(warm[name], AUTO, PFLOOR), 1.3)
if "huge" in warm:
    target("veldrix / fd on huge", paired(warm["huge"], AUTO, FD), 0.8)
for name in [n for n in ["usr", "wide", "binary"] if n in warm]:
    target(f"veldrix / the faster of fd and gdu on {label(name)}",
           paired_fastest(warm[name], AUTO, [FD, GDU]), 0.5)
for name in [n for n in CHAINS if n in warm]:
    target(f"veldrix / VELDRIX_THREADS=1 on {label(name)}", paired(warm[name], AUTO, DIRECT), 1.05)
for name in [n for n in ["wide", "huge", "usr"] if n in warm]:
    target(f"VELDRIX_THREADS=1 / floor on {label(name)}", paired(warm[name], DIRECT, FLOOR), 1.10)
if "wide" in pinned:
    target("veldrix / floor on wide, 2 CPUs", paired(pinned["wide"], AUTO, FLOOR), 0.75)
for name in [n for n in CHAINS if n in pinned]:
    target(f"veldrix / VELDRIX_THREADS=1 on {label(name)}, 2 CPUs",
           paired(pinned[name], AUTO, DIRECT), 1.05)
if "wide" in cold:
    target("veldrix / parallel floor on wide, cold", paired(cold["wide"], AUTO, PFLOOR), 1.1)
for name, r in memory.items():
    target(f"peak memory, veldrix / VELDRIX_THREADS=1 on {name}", peak(r, AUTO) / peak(r, DIRECT), 1.5)

if targets:
    w("## Targets\n")
    for text, value, limit in targets:
        verdict = "met" if value <= limit else "**missed**"
        w(f"- {text}: {value:.2f} (at most {limit}): {verdict}")
    met = sum(1 for _, value, limit in targets if value <= limit)
    w(f"\n{met} of {len(targets)} met.")
    w("")
print("\n".join(out))
