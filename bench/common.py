"""Shared by the benchmark scripts: timing two sides in turn, and printing
median, spread, ratio and whether both sides gave the same results."""

import os
import shutil
import statistics
import subprocess
import sys
import time

BUILD = os.environ.get("TARNIX_BENCH_BUILD", os.path.join(os.path.dirname(__file__), "..", "build-release"))
DRIVER = os.path.join(BUILD, "tarnix-bench")
RUNS = int(os.environ.get("TARNIX_BENCH_RUNS", "5"))


def need(program, package):
    """Installs the Debian package that holds `program` when it is missing."""
    if shutil.which(program):
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "-qq", package],
                   check=True, stdout=subprocess.DEVNULL)


def run(argv, cwd=None):
    """Runs `argv`; its wall time in seconds and its standard output."""
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, done.stdout


def alternate(sides, runs=RUNS, before=None):
    """Times each side `runs` times, the sides taking turns after one warm-up
    run each. `sides` maps a name to an argument list (or a (argv, cwd)
    pair); `before(name)` runs before each timing. The times and the last
    output per side."""
    times = {name: [] for name in sides}
    outputs = {}
    for round_ in range(runs + 1):
        for name, side in sides.items():
            argv, cwd = side if isinstance(side, tuple) else (side, None)
            if before:
                before(name)
            seconds, out = run(argv, cwd)
            outputs[name] = out
            if round_ > 0:
                times[name].append(seconds)
    return times, outputs


def report(title, times, ours, theirs, same=None, goal=None):
    """Prints one comparison: median and spread per side, the ratio ours to
    theirs, the goal and whether the results agree."""
    line = []
    for name in (ours, theirs):
        t = times[name]
        med = statistics.median(t)
        line.append(f"{name} {med * 1000:.1f} ms (spread {min(t) * 1000:.1f}-{max(t) * 1000:.1f})")
    ratio = statistics.median(times[ours]) / statistics.median(times[theirs])
    line.append(f"ratio {ratio:.2f}")
    if goal is not None:
        line.append(f"goal <= {goal} {'met' if ratio <= goal else 'NOT met'}")
    if same is not None:
        line.append(f"same results: {same}")
    print(f"  {title}: " + "; ".join(line), flush=True)
    return ratio


def lines(output):
    return [l for l in output.decode("utf-8", "surrogateescape").split("\n") if l]
