"""Measures veldrix and its peers through the latency model, a FUSE
pass-through that holds every request for a set delay; run by
bench/run_latency.sh as root, in a mount namespace of its own.

    latency_runs.py --scratch DIR --veldrix BIN --model BIN \
        --command-line TEXT [--rounds N] [--slow-rounds N] \
        [--delays MS,...] > REPORT

The trees are made once in DIR/trees and kept. For each delay the model is
mounted over them at DIR/mnt, and every command runs on each tree in paired
rounds: a round runs each command once, in an order rotated from round to
round, so that load from elsewhere hits them alike. A command whose first
run takes more than SLOW_SECONDS runs in the first --slow-rounds rounds
alone. Times are medians. Before and after each run the model's counts are
taken, once the closes that the kernel sends on after a command has ended
have come in; those of each command's first run are reported.
"""
import argparse
import ctypes
import os
import random
import resource
import signal
import statistics
import subprocess
import sys
import time

p = argparse.ArgumentParser()
for flag in ["--scratch", "--veldrix", "--model", "--command-line"]:
    p.add_argument(flag, required=True)
p.add_argument("--rounds", type=int, default=5)
p.add_argument("--slow-rounds", type=int, default=3)
p.add_argument("--delays", default="0,0.5,2", help="milliseconds, comma-separated")
a = p.parse_args()
delays = [float(d) for d in a.delays.split(",")]
slow_rounds = max(1, min(a.slow_rounds, a.rounds))

SLOW_SECONDS = 10.0
# A walk by path down the chain at 2 ms takes minutes: it runs once.
VERY_SLOW_SECONDS = 60.0
# What the model adds to each round trip besides the delay, about.
OWN_COST = 0.00005
KINDS = ["lookup", "getattr", "opendir", "readdir", "releasedir"]

# (name, levels including the root): the floor is levels x 3 round trips
# (lookup, opendir, readdir) x the delay.
TREES = [("binary", "binary, depth 12", 12),
         ("fanout", "fan-out 12, depth 4", 4),
         ("chain", "300-level chain", 300)]


def make_trees(root):
    """The three trees below `root`, once: a full binary tree of 4,095
    directories, 12 levels with the root; fan-out 12 and 4 levels, 1,885
    directories with 10 to 30 empty files each (a seeded choice); a chain of
    300 directories. Returns each one's number of directories, the root
    included."""
    done = os.path.join(root, ".made")
    counts = {}
    if os.path.exists(done):
        with open(done) as f:
            for line in f:
                name, n = line.split()
                counts[name] = int(n)
        return counts
    os.makedirs(root, exist_ok=True)
    rng = random.Random(25)

    def level(path, depth, fanout, files):
        made = 1
        for f in range(files()):
            open(os.path.join(path, f"f{f}"), "w").close()
        if depth > 1:
            for k in range(fanout):
                child = os.path.join(path, f"d{k}")
                os.mkdir(child)
                made += level(child, depth - 1, fanout, files)
        return made

    for name in ("binary", "fanout", "chain"):
        path = os.path.join(root, name)
        if os.path.exists(path):
            subprocess.run(["rm", "-rf", path], check=True)
        os.mkdir(path)
    counts["binary"] = level(os.path.join(root, "binary"), 12, 2, lambda: 0)
    counts["fanout"] = level(os.path.join(root, "fanout"), 4, 12,
                             lambda: rng.randint(10, 30))
    # A chain deeper than any path the shell should take: made relative to
    # each parent.
    fd = os.open(os.path.join(root, "chain"), os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(299):
        os.mkdir("d", dir_fd=fd)
        below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    os.close(fd)
    counts["chain"] = 300
    with open(done, "w") as f:
        for name, n in counts.items():
            f.write(f"{name} {n}\n")
    return counts


env = dict(os.environ, LC_ALL="C")
env.pop("VELDRIX_THREADS", None)


def veldrix(threads):
    extra = {} if threads is None else {"VELDRIX_THREADS": str(threads)}
    label = "VELDRIX automatic" if threads is None else f"`VELDRIX_THREADS={threads}`"
    return (label, [a.veldrix], extra)


# (label, argv with "DIR" for the tree, or none to list the working
# directory, environment added)
COMMANDS = [veldrix(None), veldrix(1), veldrix(16), veldrix(64), veldrix(256),
            ("fd (`fdfind -u -t d . DIR`)", ["fdfind", "-u", "-t", "d", ".", "DIR"], {}),
            ("gdu (`gdu -n -p -x DIR`)", ["gdu", "-n", "-p", "-x", "DIR"], {}),
            ("bfs (`bfs DIR -type d`)", ["bfs", "DIR", "-type", "d"], {}),
            ("find (`find DIR -type d`)", ["find", "DIR", "-type", "d"], {})]


devnull = os.open(os.devnull, os.O_WRONLY)


def run(cmd, where):
    label, argv, extra = cmd
    in_cwd = "DIR" not in argv
    argv = [where if arg == "DIR" else arg for arg in argv]
    os.chdir(where if in_cwd else a.scratch)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, dict(env, **extra),
                          file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                        (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    os.chdir(a.scratch)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{label} on {where} ended with "
                         f"{os.waitstatus_to_exitcode(status)}")
    return wall


libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


class Model:
    """The model mounted over `source` at `point` for as long as the object
    lives; it dies with this process however that ends."""

    def __init__(self, source, point, delay_us):
        self.point = point
        self.stats = os.path.join(a.scratch, "stats")
        parent = os.stat(os.path.dirname(point)).st_dev
        self.child = subprocess.Popen(
            [a.model, "--delay-us", str(delay_us), "--stats", self.stats,
             source, point],
            preexec_fn=lambda: libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM))
        deadline = time.monotonic() + 10
        while os.stat(point).st_dev == parent:
            if self.child.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("the latency model did not mount")
            time.sleep(0.01)

    def counts(self):
        """The counts since the last call, which zeroes them."""
        try:
            os.unlink(self.stats)
        except FileNotFoundError:
            pass
        self.child.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.stats):
            if time.monotonic() > deadline:
                raise SystemExit("the latency model wrote no counts")
            time.sleep(0.002)
        with open(self.stats) as f:
            return {k: int(v) for k, v in (line.split() for line in f)}

    def settle(self):
        """The counts since the last call, once every directory and file
        opened has been closed: the kernel sends closes on in the
        background, after the command has ended."""
        total = self.counts()
        deadline = time.monotonic() + 30
        while (total.get("releasedir", 0) < total.get("opendir", 0)
               or total.get("release", 0) < total.get("open", 0)):
            if time.monotonic() > deadline:
                print("  the model's closes did not settle", file=sys.stderr)
                break
            time.sleep(0.005)
            for kind, n in self.counts().items():
                total[kind] = total.get(kind, 0) + n
        self.forget()
        return total

    def forget(self):
        """The model holds a descriptor for each inode the kernel remembers,
        which it keeps between commands (a command that stats every file of
        the fan-out tree leaves tens of thousands): past a quarter of the
        model's limit, the kernel is made to forget them (drop_caches 2,
        dentries and inodes; the pages stay), so that no open fails for
        want of descriptors and turns a walker's reads serial."""
        fds = f"/proc/{self.child.pid}/fd"
        limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if len(os.listdir(fds)) < limit // 4:
            return
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("2\n")
        deadline = time.monotonic() + 10
        while len(os.listdir(fds)) >= limit // 8 and time.monotonic() < deadline:
            time.sleep(0.01)

    def close(self):
        subprocess.run(["umount", self.point], check=False)
        try:
            self.child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.child.kill()
            self.child.wait()


def estimate(dirs):
    """A rough time for the whole run, from round trips per directory and
    the reads each command keeps in flight."""
    cpus = len(os.sched_getaffinity(0))
    flight = {"VELDRIX automatic": min(cpus, 16), "`VELDRIX_THREADS=1`": 1,
              "`VELDRIX_THREADS=16`": 16, "`VELDRIX_THREADS=64`": 64,
              "`VELDRIX_THREADS=256`": 256}
    total = 0.0
    for delay in delays:
        trip = delay / 1000 + OWN_COST
        for name, _, levels in TREES:
            for label, argv, _ in COMMANDS:
                inflight = 1 if name == "chain" else flight.get(label, 1)
                per = 5
                if argv[0] == "find":
                    per = 9
                elif argv[0] in ("fdfind", "gdu"):
                    # By path: lookups grow with the depth.
                    per = {"fdfind": 15, "gdu": 26}[argv[0]]
                    if name == "chain":
                        per = levels / 2 if argv[0] == "fdfind" else levels
                    if name == "fanout" and argv[0] == "gdu":
                        per = 130
                    inflight = 1 if name == "chain" else cpus
                seconds = dirs[name] * per * trip / inflight + 0.02
                if seconds > VERY_SLOW_SECONDS:
                    total += seconds
                elif seconds > SLOW_SECONDS:
                    total += seconds * slow_rounds
                else:
                    total += seconds * a.rounds
    return total


def measure(counts):
    """Per delay, per tree, per command: (median seconds, rounds, counts of
    the first run)."""
    results = {}
    trees = os.path.join(a.scratch, "trees")
    mnt = os.path.join(a.scratch, "mnt")
    os.makedirs(mnt, exist_ok=True)
    for delay in delays:
        model = Model(trees, mnt, round(delay * 1000))
        try:
            for name, title, _ in TREES:
                where = os.path.join(mnt, name)
                runs = {cmd[0]: [] for cmd in COMMANDS}
                ops = {}
                slow = set()
                very_slow = set()
                for r in range(a.rounds):
                    for k in range(len(COMMANDS)):
                        cmd = COMMANDS[(r + k) % len(COMMANDS)]
                        label = cmd[0]
                        if (label in slow and r >= slow_rounds
                                or label in very_slow and r >= 1):
                            continue
                        model.settle()
                        runs[label].append(run(cmd, where))
                        counted = model.settle()
                        if r == 0:
                            ops[label] = counted
                            if runs[label][0] > SLOW_SECONDS:
                                slow.add(label)
                            if runs[label][0] > VERY_SLOW_SECONDS:
                                very_slow.add(label)
                    print(f"  {delay:g} ms, {name}: round {r + 1} of {a.rounds}",
                          file=sys.stderr)
                results[(delay, name)] = {
                    label: (statistics.median(times), len(times), ops[label])
                    for label, times in runs.items()}
        finally:
            model.close()
    return results


def seconds(t):
    return f"{t:.3f}" if t < 10 else f"{t:.1f}"


# Closes and forgets are sent on without waiting for their answers.
UNWAITED = ["forget", "release", "releasedir"]


def per_dir(ops, dirs):
    waited = sum(ops.values()) - sum(ops.get(k, 0) for k in UNWAITED)
    parts = [f"{ops.get(k, 0) / dirs:.2f}" for k in KINDS]
    other = sum(ops.values()) - sum(ops.get(k, 0) for k in KINDS + ["forget"])
    return f"{waited / dirs:.2f}", parts, f"{other / dirs:.2f}"


def report(results, counts):
    cpus = len(os.sched_getaffinity(0))
    out = []
    out.append("# Through the latency model\n")
    out.append(f"`{a.command_line}`, {time.strftime('%Y-%m-%d', time.gmtime())}, "
               f"{cpus} CPUs. Wall medians in seconds of {a.rounds} paired "
               f"rounds; a command whose first run took more than "
               f"{SLOW_SECONDS:g} s ran in {slow_rounds} of them, and one that "
               f"took more than {VERY_SLOW_SECONDS:g} s ran once, marked with "
               "their number of runs. The trees: "
               + ", ".join(f"{title} ({counts[name]:,} directories)"
                           for name, title, _ in TREES)
               + "; only the fan-out tree holds files (10 to 30 in each "
               "directory).\n")
    for delay in delays:
        out.append(f"\n## {delay:g} ms per round trip\n")
        out.append("| tool | " + " | ".join(t for _, t, _ in TREES) + " |")
        out.append("|---|" + "---|" * len(TREES))
        for cmd in COMMANDS:
            label = cmd[0]
            cells = []
            for name, _, _ in TREES:
                t, n, _ = results[(delay, name)][label]
                cells.append(seconds(t) + ("" if n == a.rounds else f" ({n} runs)"))
            out.append(f"| {label} | " + " | ".join(cells) + " |")
        floor = [seconds(levels * 3 * delay / 1000) for _, _, levels in TREES]
        out.append("| latency floor: levels × 3 round trips | "
                   + " | ".join(floor) + " |")
        out.append("")
        out.append("Operations per directory that the model counted in one "
                   "run: the round trips waited for (all but closes and "
                   "forgets, which the kernel sends on without waiting), "
                   "then each kind, and the rest but forgets.\n")
        out.append("| tool | tree | waited for | lookup | getattr | opendir | "
                   "readdir | releasedir | other |")
        out.append("|---|---|---|---|---|---|---|---|---|")
        for cmd in COMMANDS:
            label = cmd[0]
            for name, title, _ in TREES:
                ops = results[(delay, name)][label][2]
                total, parts, other = per_dir(ops, counts[name])
                out.append(f"| {label} | {title} | {total} | "
                           + " | ".join(parts) + f" | {other} |")
    return "\n".join(out) + "\n"


def main():
    os.makedirs(a.scratch, exist_ok=True)
    counts = make_trees(os.path.join(a.scratch, "trees"))
    minutes = estimate(counts) / 60
    print(f"estimated time: about {max(minutes, 1):.0f} minutes "
          f"({a.rounds} rounds, slow commands {slow_rounds}, delays "
          f"{', '.join(f'{d:g}' for d in delays)} ms)", file=sys.stderr)
    sys.stdout.write(report(measure(counts), counts))


main()
