"""Times two builds of veldrix on the same trees, paired: the Linux search and
the portable one (VELDRIX_POSIX_SEARCH=portable), say. Each round runs both
builds once each way (VELDRIX_THREADS=1, and the automatic choice), in an
order that alternates from round to round; times are the medians of the
rounds, each ratio the median of the rounds' ratios. Before timing, both
builds' listings of each tree are compared byte for byte.

    compare_readers.py [--rounds N] LINUX_BIN PORTABLE_BIN TREE...
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

p = argparse.ArgumentParser()
p.add_argument("--rounds", type=int, default=10)
p.add_argument("linux")
p.add_argument("portable")
p.add_argument("trees", nargs="+")
a = p.parse_args()
a.linux, a.portable = os.path.abspath(a.linux), os.path.abspath(a.portable)

env = dict(os.environ, LC_ALL="C.UTF-8")
env.pop("VELDRIX_THREADS", None)
devnull = os.open(os.devnull, os.O_WRONLY)
WAYS = [("VELDRIX_THREADS=1", {"VELDRIX_THREADS": "1"}), ("automatic", {})]


def run(binary, tree, extra):
    start = time.perf_counter()
    pid = os.posix_spawn(binary, [binary], dict(env, **extra),
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                       (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status, _ = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{binary} in {tree} ended with {os.waitstatus_to_exitcode(status)}")
    return time.perf_counter() - start


def listing(binary, tree, extra):
    return subprocess.run([binary], cwd=tree, env=dict(env, **extra),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout


print("| tree | way | Linux | portable | portable / Linux | same listing |")
print("|---|---|---:|---:|---:|---|")
for tree in a.trees:
    tree = os.path.abspath(tree)
    os.chdir(tree)
    for way, extra in WAYS:
        same = listing(a.linux, tree, extra) == listing(a.portable, tree, extra)
        times = {a.linux: [], a.portable: []}
        for r in range(a.rounds):
            order = [a.linux, a.portable] if r % 2 == 0 else [a.portable, a.linux]
            for binary in order:
                times[binary].append(run(binary, tree, extra))
        ratio = statistics.median(
            p / l for l, p in zip(times[a.linux], times[a.portable]))
        print(f"| {os.path.basename(tree)} | {way} "
              f"| {statistics.median(times[a.linux]):.3f} s "
              f"| {statistics.median(times[a.portable]):.3f} s "
              f"| {ratio:.2f} | {'yes' if same else '**no**'} |", flush=True)
