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
corpora (usr, wide, huge, binary, fanout60, deep, comb, sparse-chain, chain,
siblings) and the sections and targets that use them.

--cold-rounds N (none by default) adds N rounds with a cold cache on huge,
wide, binary and fanout60: before each run the page cache of the whole
machine is dropped, which needs root and slows everything else running on
it.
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
p.add_argument("--cold-rounds", type=int, default=0,
               help="rounds with the machine's page cache dropped before each run (root)")
p.add_argument("--memory-rounds", type=int, default=3,
               help="rounds on siblings, which serves only memory")
p.add_argument("--only", help="comma-separated corpus names")
a = p.parse_args()
cold_rounds = a.cold_rounds
if cold_rounds > 0 and os.geteuid() != 0:
    raise SystemExit("--cold-rounds drops the page cache, which needs root")

# The CPUs this process may run on, which the floors and veldrix's automatic
# choice see, and the machine's own count.
affinity = sorted(os.sched_getaffinity(0))
cpus = len(affinity)
machine_cpus = os.cpu_count()

env = dict(os.environ, LC_ALL="C.UTF-8")
env.pop("VELDRIX_THREADS", None)
FLOOR = ("single-threaded floor", [a.floor], {})
AUTO = ("veldrix", [a.veldrix], {})
PFLOOR = ("shared-table floor", [a.parallel_floor], {})
OWN = ("own-tables floor", [a.parallel_floor, "--own-tables"], {})
FD = ("fd -H -I -t d", ["fdfind", "-H", "-I", "-t", "d"], {})
GDU = ("gdu -n -p -x", ["gdu", "-n", "-p", "-x"], {})
# The first two CPUs that this process may run on.
PINNED = ("taskset", "-c", ",".join(str(c) for c in affinity[:2])) if cpus >= 2 else None


def threads(n):
    return (f"veldrix, VELDRIX_THREADS={n}", [a.veldrix], {"VELDRIX_THREADS": str(n)})


DIRECT = threads(1)
# Fixed thread counts, to set beside the automatic choice; 16 is in the
# cold target.
FIXED = [threads(n) for n in sorted({2, 4, 8, 16, cpus} - {1})]
COLD_FIXED = [c for c in FIXED if int(c[2]["VELDRIX_THREADS"]) >= 4]

LABEL = {"usr": "/usr", "deep": "deep (3,000 levels)", "comb": "comb (3,000 levels)",
         "sparse-chain": "sparse chain (3,000 levels)", "chain": "chain (100,000 levels)",
         "binary": "binary tree", "fanout60": "fan-out 60, depth 3"}
BUSHY = ["usr", "wide", "huge", "binary", "fanout60"]
CHAINS = ["deep", "comb", "sparse-chain", "chain"]
ALL = BUSHY + CHAINS + ["siblings"]
# Every setting of VELDRIX_THREADS is measured on these.
SWEPT = ["huge", "fanout60"]
COLD = ["huge", "wide", "binary", "fanout60"]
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
        return [FLOOR, DIRECT, AUTO, PFLOOR, OWN, FD, GDU] + (FIXED if name in SWEPT else [])
    if name == "siblings":
        return [FLOOR, DIRECT, AUTO]
    # fd and gdu walk by path, which a 100,000-level chain outgrows.
    return [FLOOR, DIRECT, AUTO, PFLOOR] + ([FD, GDU] if name != "chain" else [])


def cold_commands(name):
    # The single-threaded floor is left out: cold, one run of it takes
    # longer than a round of the rest.
    return [AUTO, PFLOOR, OWN, FD, GDU] + ([DIRECT] + FIXED if name in SWEPT else COLD_FIXED)


started = time.monotonic()


def log(text):
    print(f"[{time.monotonic() - started:6.0f} s] {text}", file=sys.stderr, flush=True)


class Run:
    """One run: wall seconds and the child's resource use."""

    def __init__(self, wall, usage):
        self.wall = wall
        self.cpu = usage.ru_utime + usage.ru_stime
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
    cmds = [FLOOR, DIRECT, AUTO] + [c for c in (PFLOOR, OWN) + tuple(FIXED)
                                    if c in commands(name)]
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


def cpu(runs, cmd):
    return [r.cpu for r in runs[cmd[0]]]


def paired(runs, x, y, of=walls):
    """Median over the rounds of x's time over y's."""
    return med([p / q for p, q in zip(of(runs, x), of(runs, y))])


def paired_fastest(runs, x, ys):
    """Median over the rounds of x's time over the fastest of ys that round."""
    return med([p / min(qs) for p, qs in zip(walls(runs, x), zip(*(walls(runs, y) for y in ys)))])


def seconds(runs, cmd, of=walls):
    return f"{med(of(runs, cmd)):.3f} s" if cmd[0] in runs else "-"


def slowest(runs, cmd):
    """The slowest round's time over the median: 1.3 and more is a run that
    stranded its work."""
    return max(walls(runs, cmd)) / med(walls(runs, cmd))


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
for name in [n for n in ["wide"] + CHAINS if n in wanted and PINNED]:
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

cold = {}
for name in [n for n in COLD if n in wanted and cold_rounds > 0]:
    log(f"{name} cold: {cold_rounds} rounds")
    cold[name] = rounds(cold_commands(name), where(name), cold_rounds, cold=True)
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


model = sh("sh", "-c", "lscpu | sed -n 's/^Model name: *//p'") or "unknown model"
out = []
w = out.append
w("# Performance\n")
w("VELDRIX as installed (the automatic choice), reading directly (`VELDRIX_THREADS=1`) and")
w("with other fixed thread counts, against three floors and two peers. The single-threaded")
w("floor (`bench/floor_walker.cc`) is the least work that prints the same listing on one")
w("thread. The shared-table floor (`bench/parallel_floor.cc`) is the same work spread over one")
w("thread per CPU (a stack per worker, idle workers stealing), then one print; its threads")
w("share the process's descriptor table, whose lock every open and close takes. The")
w("own-tables floor (`bench/parallel_floor.cc --own-tables`) gives each helper thread a table")
w("of its own, and a thief copies what it steals with `pidfd_getfd`: the limit without that")
w("lock.\n")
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
w(f"Machine: {cpus} CPUs to run on (this process's affinity), of the machine's {machine_cpus}")
w(f"({model}); Linux {os.uname().release}. The corpora's disk reports `queue/rotational` = "
  f"{rotational()}.")
w("Other work may have shared the machine: single figures move by several per cent from run to")
w("run; the paired ratios move less.\n")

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
    w("\n\"same listing\": the standard output of veldrix (both ways, and with every fixed thread")
    w("count where those ran) and of both parallel floors, where they ran, is byte for byte the")
    w("single-threaded floor's.\n")
    w("Paired ratios:\n")
    w("| corpus | veldrix / own-tables floor | veldrix / shared-table floor | veldrix / fd | "
      "veldrix / VELDRIX_THREADS=1 | VELDRIX_THREADS=1 / single-threaded floor | "
      "shared-table floor / single-threaded floor | own-tables floor / shared-table floor |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name in shown:
        r = warm[name]

        def ratio(x, y):
            return f"{paired(r, x, y):.2f}" if x[0] in r and y[0] in r else "-"
        w(f"| {label(name)} | {ratio(AUTO, OWN)} | {ratio(AUTO, PFLOOR)} | {ratio(AUTO, FD)} | "
          f"{ratio(AUTO, DIRECT)} | {ratio(DIRECT, FLOOR)} | {ratio(PFLOOR, FLOOR)} | "
          f"{ratio(OWN, PFLOOR)} |")
    w("")

busy = [n for n in BUSHY if n in warm]
if busy:
    w("## CPU time\n")
    w("User and system time of all the run's threads (`ru_utime` + `ru_stime` from `wait4`),")
    w("medians of the rounds above; the last column is the median of the rounds' ratios.\n")
    cols = [FLOOR, DIRECT, AUTO, PFLOOR, OWN, FD]
    w("| corpus | " + " | ".join(c[0] for c in cols) + " | veldrix / single-threaded floor |")
    w("|---|" + "---:|" * (len(cols) + 1))
    for name in busy:
        r = warm[name]
        w(f"| {label(name)} | " + " | ".join(seconds(r, c, cpu) for c in cols) +
          f" | {paired(r, AUTO, FLOOR, cpu):.2f} |")
    w("")


def setting(cmd):
    if cmd is AUTO:
        return "automatic"
    n = int(cmd[2]["VELDRIX_THREADS"])
    return f"VELDRIX_THREADS={n}" + (" (the CPU count)" if n == cpus else "")


def settings_table(r):
    """A row per setting of VELDRIX_THREADS that ran, then the two floors."""
    rows = [c for c in [DIRECT] + FIXED + [AUTO] if c[0] in r]
    w("| setting | wall | slowest / median | CPU | / automatic | / own-tables floor |")
    w("|---|---:|---:|---:|---:|---:|")
    for c in rows + [PFLOOR, OWN]:
        name = setting(c) if c in rows else c[0]
        w(f"| {name} | {seconds(r, c)} | {slowest(r, c):.2f} | {seconds(r, c, cpu)} | "
          f"{paired(r, c, AUTO):.2f} | {paired(r, c, OWN):.2f} |")
    w("")


swept = [n for n in SWEPT if n in warm]
if swept:
    w("## By thread setting\n")
    w("veldrix with each fixed `VELDRIX_THREADS` and with the automatic choice, from the rounds")
    w("above, beside the two parallel floors. \"slowest / median\" is the slowest round over the")
    w("median of the rounds: a run that strands its work shows there. Cold, see below.\n")
    for name in swept:
        w(f"### {label(name)}, warm\n")
        settings_table(warm[name])

if pinned:
    w(f"## On 2 CPUs (`{' '.join(PINNED)}`)\n")
    w("| corpus | single-threaded floor | VELDRIX_THREADS=1 | veldrix | "
      "veldrix / single-threaded floor | veldrix / VELDRIX_THREADS=1 |")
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
    w("| corpus | single-threaded floor | VELDRIX_THREADS=1 | veldrix | "
      "veldrix / VELDRIX_THREADS=1 |")
    w("|---|---:|---:|---:|---:|")
    for name, r in memory.items():
        w(f"| {name} | {peak(r, FLOOR) / 1024:.1f} MiB | {peak(r, DIRECT) / 1024:.1f} MiB | "
          f"{peak(r, AUTO) / 1024:.1f} MiB | {peak(r, AUTO) / peak(r, DIRECT):.2f} |")
    if "siblings" in memory:
        r = memory["siblings"]
        w(f"\nsiblings, wall time: single-threaded floor {seconds(r, FLOOR)}, "
          f"VELDRIX_THREADS=1 {seconds(r, DIRECT)}, veldrix {seconds(r, AUTO)}; "
          f"same listing: {'yes' if same['siblings'] else '**no**'}.")
    w("")

switched = [n for n in CHAINS if n in warm]
if switched:
    w("## Context switches on the chains\n")
    w("Per run, medians of the rounds above (`ru_nvcsw` voluntary, `ru_nivcsw` involuntary, all")
    w("threads): what waiting and waking costs where there is nothing to share.\n")
    w("| corpus | VELDRIX_THREADS=1 | veldrix | shared-table floor |")
    w("|---|---:|---:|---:|")
    for name in switched:
        r = warm[name]
        cells = [f"{med([x.voluntary for x in r[c[0]]]):.0f} / {med([x.involuntary for x in r[c[0]]]):.0f}"
                 for c in (DIRECT, AUTO, PFLOOR)]
        w(f"| {label(name)} | " + " | ".join(cells) + " |")
    w("")

if any(n in wanted for n in COLD):
    w("## Cold cache\n")
    if cold:
        w("The page cache of the whole machine dropped (`sync; echo 3 > /proc/sys/vm/drop_caches`)")
        w("before each run. The single-threaded floor is left out: cold, one run of it takes longer")
        w("than a round of the rest.\n")
        cold_cols = [AUTO, PFLOOR, OWN, FD, GDU]
        w("| corpus | " + " | ".join(c[0] for c in cold_cols) +
          " | veldrix / shared-table floor |")
        w("|---|" + "---:|" * (len(cold_cols) + 1))
        for name, r in cold.items():
            w(f"| {label(name)} | " + " | ".join(seconds(r, c) for c in cold_cols) +
              f" | {paired(r, AUTO, PFLOOR):.2f} |")
        w("")
        for name, r in cold.items():
            w(f"### {label(name)}, cold\n")
            settings_table(r)
    else:
        w("Not run: `--cold-rounds N` asks for N rounds, in which the page cache of the whole")
        w("machine is dropped before each run (root only).\n")

targets = []


def target(text, value, limit):
    targets.append((text, value, limit))


for name in [n for n in BUSHY if n in warm]:
    target(f"veldrix / own-tables floor on {label(name)}", paired(warm[name], AUTO, OWN), 1.3)
for name in [n for n in BUSHY if n in warm]:
    target(f"veldrix / fd on {label(name)}", paired(warm[name], AUTO, FD), 0.3)
for name in [n for n in BUSHY if n in warm]:
    target(f"CPU, veldrix / single-threaded floor on {label(name)}",
           paired(warm[name], AUTO, FLOOR, cpu), 2.0)
for name in swept:
    target(f"slowest / median of veldrix on {label(name)} ({a.rounds} rounds)",
           slowest(warm[name], AUTO), 1.3)
for name in [n for n in ["huge", "wide", "binary"] if n in cold]:
    r = cold[name]
    target(f"veldrix / shared-table floor on {label(name)}, cold", paired(r, AUTO, PFLOOR), 1.1)
    target(f"veldrix / the fastest of VELDRIX_THREADS="
           f"{', '.join(c[2]['VELDRIX_THREADS'] for c in COLD_FIXED)} on {label(name)}, cold",
           paired_fastest(r, AUTO, COLD_FIXED), 1.1)
    for c in COLD_FIXED:
        target(f"{setting(c)} / veldrix on {label(name)}, cold", paired(r, c, AUTO), 1.2)
for name in [n for n in CHAINS if n in warm]:
    target(f"veldrix / VELDRIX_THREADS=1 on {label(name)}", paired(warm[name], AUTO, DIRECT), 1.05)
for name in [n for n in ["wide", "huge", "usr"] if n in warm]:
    target(f"VELDRIX_THREADS=1 / single-threaded floor on {label(name)}",
           paired(warm[name], DIRECT, FLOOR), 1.10)
if "wide" in pinned:
    target("veldrix / single-threaded floor on wide, 2 CPUs", paired(pinned["wide"], AUTO, FLOOR), 0.7)
for name in [n for n in CHAINS if n in pinned]:
    target(f"veldrix / VELDRIX_THREADS=1 on {label(name)}, 2 CPUs",
           paired(pinned[name], AUTO, DIRECT), 1.05)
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
