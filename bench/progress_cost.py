#!/usr/bin/env python3
"""What the progress line costs: paired runs of veldrix over one tree, with
standard error on a pseudo-terminal (the line is shown) and on a file (it is
not), standard output to /dev/null.

    bench/progress_cost.py VELDRIX TREE [ROUNDS] [--control]

Each round runs both, in alternating order, after one warm-up of each.
Prints the median wall time of each and the median of the rounds' ratios.
With --control, the "terminal" run has standard error on a file as well, so
the ratios show the noise of the machine alone.
"""
import os
import pty
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def run_on_terminal(binary, tree):
    master, slave = pty.openpty()
    seen = bytearray()

    def drain():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                return
            if not data:
                return
            seen.extend(data)

    reader = threading.Thread(target=drain)
    reader.start()
    start = time.perf_counter()
    subprocess.run([binary], cwd=tree, stdout=subprocess.DEVNULL, stderr=slave,
                   check=True)
    elapsed = time.perf_counter() - start
    os.close(slave)
    reader.join()
    os.close(master)
    return elapsed, b"Scanning: " in seen


def run_on_file(binary, tree, log):
    start = time.perf_counter()
    subprocess.run([binary], cwd=tree, stdout=subprocess.DEVNULL, stderr=log,
                   check=True)
    return time.perf_counter() - start


def main():
    args = [a for a in sys.argv[1:] if a != "--control"]
    control = len(args) < len(sys.argv) - 1
    binary, tree = os.path.abspath(args[0]), args[1]
    rounds = int(args[2]) if len(args) > 2 else 15
    global run_on_terminal
    if control:
        def run_on_terminal(binary, tree, log=tempfile.TemporaryFile()):
            return run_on_file(binary, tree, log), False
    terminal, plain, ratios = [], [], []
    shown = 0
    with tempfile.TemporaryFile() as log:
        run_on_terminal(binary, tree)
        run_on_file(binary, tree, log)
        for k in range(rounds):
            if k % 2 == 0:
                t, s = run_on_terminal(binary, tree)
                f = run_on_file(binary, tree, log)
            else:
                f = run_on_file(binary, tree, log)
                t, s = run_on_terminal(binary, tree)
            terminal.append(t)
            plain.append(f)
            ratios.append(t / f)
            shown += s
    print(f"rounds: {rounds}, the line shown in {shown} of them")
    print(f"stderr on a terminal: median {statistics.median(terminal):.3f} s")
    print(f"stderr on a file:     median {statistics.median(plain):.3f} s")
    print(f"terminal / file: median of the ratios {statistics.median(ratios):.3f}"
          f" (min {min(ratios):.3f}, max {max(ratios):.3f})")


if __name__ == "__main__":
    main()
