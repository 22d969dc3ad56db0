#!/usr/bin/env python3
"""CPU time of two builds of the program on the same generated files, runs alternating.

    bench/compare_cpu.py --before EXE --after EXE [--data DIR] [--reps N] [--no-fsync LIB]

DIR holds the files of gen_winstupas.py for several sizes, one folder per size with its mapping files
(DIR/1000/winstupas_1000.utf8.csv, DIR/1000/Fach_Mapping.csv, ...). Each executable is copied with
the mapping files of a size into a program folder of its own. Runs alternate (before, after, after,
before, ...) so that load on the machine hits both alike; the figure per run is the child's user +
system time (wait4), the table shows medians. LIB, a library whose fsync does nothing, is preloaded
for both so that the disk does not blur the work of the conversion (see fsync_cost.py). The SPH
files of both builds must be identical.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--before", required=True)
parser.add_argument("--after", required=True)
parser.add_argument("--data", default="/var/tmp/kalvero-bench/data")
parser.add_argument("--reps", type=int, default=15)
parser.add_argument("--no-fsync", default="/tmp/no_fsync.so")
args = parser.parse_args()

if not os.path.exists(args.no_fsync):
    subprocess.run(["cc", "-shared", "-fPIC", "-x", "c", "-", "-o", args.no_fsync], check=True,
                   input=b"int fsync(int fd){(void)fd;return 0;}int fdatasync(int fd){(void)fd;return 0;}")
env = dict(os.environ, LD_PRELOAD=args.no_fsync)
work = tempfile.mkdtemp(prefix="kalvero-cpu-")


def cpu_ms(exe, source, output):
    child = subprocess.Popen([exe, source, "-o", output], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{exe} failed on {source}")
    return (usage.ru_utime + usage.ru_stime) * 1000


print(f"{'records':>9} {'encoding':>8} {'before ms':>10} {'after ms':>9} {'change':>8}")
sizes = sorted((int(name) for name in os.listdir(args.data) if name.isdigit()))
for n in sizes:
    folder = os.path.join(args.data, str(n))
    exes = {}
    for side in ("before", "after"):
        prog = os.path.join(work, f"{side}-{n}")
        os.makedirs(prog)
        exes[side] = shutil.copy(getattr(args, side), os.path.join(prog, "kalvero-konverter"))
        for mapping in ("Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"):
            shutil.copy(os.path.join(folder, mapping), prog)
    for encoding in ("utf8", "cp1252"):
        source = os.path.join(folder, f"winstupas_{n}.{encoding}.csv")
        outputs = {side: os.path.join(work, f"{side}.csv") for side in exes}
        times = {side: [] for side in exes}
        for rep in range(args.reps + 1):
            order = ("before", "after") if rep % 2 == 0 else ("after", "before")
            for side in order:
                took = cpu_ms(exes[side], source, outputs[side])
                if rep > 0:  # the first round warms the page cache
                    times[side].append(took)
        if not filecmp.cmp(outputs["before"], outputs["after"], shallow=False):
            raise SystemExit(f"the SPH files differ for {source}")
        a, b = statistics.median(times["before"]), statistics.median(times["after"])
        print(f"{n:>9} {encoding:>8} {a:10.1f} {b:9.1f} {(b - a) / a * 100:+7.1f} %", flush=True)
shutil.rmtree(work)
