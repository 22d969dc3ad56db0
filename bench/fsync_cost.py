#!/usr/bin/env python3
"""Cost of the durable write: the same conversion with fsync and with fsync made a no-op.

    bench/fsync_cost.py [REPS] [--work DIR] [--no-fsync LIB]

Uses the program folder and the UTF-8 files that bench/run_bench.sh left in DIR (default
${TMPDIR:-/tmp}/kalvero-bench; put it on a disk, not on tmpfs, or fsync costs nothing). LIB is a
shared library whose fsync does nothing, preloaded for the runs "without":

    printf 'int fsync(int fd){(void)fd;return 0;}' | cc -shared -fPIC -x c - -o /tmp/no_fsync.so

Runs alternate (with, without, without, with, ...) so that load on the machine hits both alike;
"new" writes a new file each time, "replace" replaces the file of the run before.
"""
import argparse
import os
import statistics
import subprocess
import time

parser = argparse.ArgumentParser()
parser.add_argument("reps", nargs="?", type=int, default=15)
parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "kalvero-bench"))
parser.add_argument("--no-fsync", default="/tmp/no_fsync.so")
args = parser.parse_args()

prog = os.path.join(args.work, "prog", "kalvero-konverter")
data = os.path.join(args.work, "data")
out = os.path.join(args.work, "out", "fsync_cost.csv")
os.makedirs(os.path.dirname(out), exist_ok=True)
env_sync = dict(os.environ)
env_sync.pop("LD_PRELOAD", None)
env_nosync = dict(env_sync, LD_PRELOAD=args.no_fsync)
for n in (1000, 100000, 1000000):
    src = os.path.join(data, f"winstupas_{n}.utf8.csv")
    for mode in ("new", "replace"):
        times = {"fsync": [], "none": []}
        for r in range(args.reps):
            order = (("fsync", env_sync), ("none", env_nosync))
            for name, env in order if r % 2 == 0 else tuple(reversed(order)):
                if mode == "new" and os.path.exists(out):
                    os.remove(out)
                start = time.perf_counter()
                subprocess.run([prog, src, "-o", out], env=env, stdout=subprocess.DEVNULL, check=True)
                times[name].append((time.perf_counter() - start) * 1000)
        a, b = statistics.median(times["fsync"]), statistics.median(times["none"])
        print(f"{n:>8} {mode:8} with fsync {a:8.1f} ms  without {b:8.1f} ms  cost {a - b:7.1f} ms "
              f"({(a - b) / b * 100:5.1f} %)", flush=True)
