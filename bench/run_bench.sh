#!/usr/bin/env bash
# Benchmark of the command-line conversion with the real executable.
#
#   bench/run_bench.sh [--sizes "1000 10000 100000 1000000"] [--reps N] [--seed S] [--work DIR]
#                      [--exe PATH --tool PATH] [--python PYTHON] [--build-type TYPE]
#
# Without --exe/--tool the script builds kalvero-konverter and kalvero-bench itself (Release, no
# window, no tests) in ${TMPDIR:-/tmp}/kalvero-bench-build. The CMake target `bench` passes both.
#
# For every size it generates a synthetic WinStupas export (UTF-8 and Windows-1252) with
# bench/gen_winstupas.py, copies the executable and the generated mapping files into a program
# folder of its own, and then, file by file with a warm page cache, alternates conversions and
# `cp` of the same file. It prints the median time of each, records/s, MB/s of input, peak RSS and
# the ratio conversion ÷ cp, then the window's look at a file (inspect_source) against plain
# reading and decoding, and finally the targets checked on the largest UTF-8 file.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sizes="1000 10000 100000 1000000"
reps=""
seed=1
work=${TMPDIR:-/tmp}/kalvero-bench
exe=""
tool=""
python=python3
build_type=""

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --exe) exe=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    --build-type) build_type=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "run_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -z "$exe" ] || [ -z "$tool" ]; then
  build=${TMPDIR:-/tmp}/kalvero-bench-build
  echo "Building kalvero-konverter and kalvero-bench (Release) in $build …"
  cmake -S "$here/.." -B "$build" -G Ninja -DKALVERO_BUILD_WINDOW=OFF -DKALVERO_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >"$build.log" 2>&1 || { cat "$build.log" >&2; exit 2; }
  ninja -C "$build" kalvero-konverter kalvero-bench >>"$build.log" 2>&1 || { cat "$build.log" >&2; exit 2; }
  exe=$build/kalvero-konverter
  tool=$build/kalvero-bench
  build_type=Release
fi
if [ -n "$build_type" ] && [ "$build_type" != Release ]; then
  echo "WARNING: the executable is a $build_type build; the figures are only meaningful for Release." >&2
fi

data=$work/data
prog=$work/prog
out=$work/out
mkdir -p "$data" "$out"
results=$work/results.txt
: >"$results"

# Data: regenerated only when the generator, the size or the seed changed.
stamp_of() { printf '%s %s %s' "$(cksum <"$here/gen_winstupas.py")" "$1" "$seed"; }
# Size 0 (the header alone) measures the fixed cost of a run: process start, mapping files, output.
all_sizes="0 $sizes"
for n in $all_sizes; do
  if [ ! -f "$data/winstupas_$n.utf8.csv" ] || [ ! -f "$data/stamp_$n" ] ||
     [ "$(cat "$data/stamp_$n")" != "$(stamp_of "$n")" ]; then
    echo "Generating $n records …"
    "$python" "$here/gen_winstupas.py" "$n" "$data" --seed "$seed"
    stamp_of "$n" >"$data/stamp_$n"
  fi
done

# The program folder: the executable (a real copy, so its real path is here) and the mapping files.
rm -rf "$prog"
mkdir -p "$prog"
cp -L "$exe" "$prog/kalvero-konverter"
cp "$data/Fach_Mapping.csv" "$data/GOS_Tutorien_Mapping.csv" "$prog/"
converter=$prog/kalvero-konverter
cp_program=$(command -v cp)
sync_program=$(command -v sync)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

measure() { "$tool" run "$@"; }

for n in $all_sizes; do
  if [ -n "$reps" ]; then r=$reps; elif [ "$n" -ge 1000000 ]; then r=7; else r=11; fi
  for enc in utf8 cp1252; do
    file=$data/winstupas_$n.$enc.csv
    cat "$file" >/dev/null  # warm the page cache
    # A first, untimed run: it must succeed and report every record.
    read -r _ _ status < <(measure --stdout "$out/stdout.txt" -- "$converter" "$file" -o "$out/sph_$enc.csv")
    if [ "$status" != 0 ] || ! grep -q "^OK: $n Datensätze konvertiert.$" "$out/stdout.txt"; then
      echo "run_bench.sh: the conversion of $file failed (status $status)" >&2
      "$converter" "$file" -o "$out/sph_$enc.csv" >&2 || true
      exit 1
    fi
    for ((i = 0; i < r; i++)); do
      rm -f "$out/conv.csv" "$out/copy.csv"
      echo "$n $enc conv $(measure -- "$converter" "$file" -o "$out/conv.csv")" >>"$results"
      rm -f "$out/conv.csv" "$out/copy.csv"
      echo "$n $enc cp $(measure -- "$cp_program" "$file" "$out/copy.csv")" >>"$results"
      # The program flushes its output to the disk before it reports OK, so the floor does too:
      # cp followed by an fsync of the copy (coreutils' sync FILE).
      echo "$n $enc sync $(measure -- "$sync_program" "$out/copy.csv")" >>"$results"
    done
    echo "$n $enc size $(stat -c %s "$file")" >>"$results"
  done
  [ "$n" -eq 0 ] && continue
  # Both encodings hold the same text, so they must give the same SPH file.
  cmp -s "$out/sph_utf8.csv" "$out/sph_cp1252.csv" ||
    { echo "run_bench.sh: UTF-8 and Windows-1252 inputs of $n records gave different output" >&2; exit 1; }
  for enc in utf8 cp1252; do
    "$tool" count "$data/winstupas_$n.$enc.csv" 5 | sed "s/^/$n $enc count /" >>"$results"
  done
done
rm -f "$out/conv.csv" "$out/copy.csv"

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
echo "Executable: $exe${build_type:+ ($build_type)}, seed $seed"
echo "Load average (1/5/15 min) before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
"$python" - "$results" <<'PY'
import statistics, sys
from collections import defaultdict

runs = defaultdict(list)   # (n, enc, kind) -> [(seconds, rss_kib)]
sizes = {}
counts = defaultdict(dict)  # (n, enc) -> name -> (seconds, rss_kib, result)
for line in open(sys.argv[1]):
    f = line.split()
    n, enc, kind = int(f[0]), f[1], f[2]
    if kind == "size":
        sizes[(n, enc)] = int(f[3])
    elif kind == "count":
        counts[(n, enc)][f[3]] = (float(f[4]), int(f[5]), int(f[6]))
    else:
        if f[5] != "0":
            sys.exit(f"run failed: {line.strip()}")
        runs[(n, enc, kind)].append((float(f[3]), int(f[4])))

MB, MiB = 1e6, 1024 * 1024
enc_name = {"utf8": "UTF-8", "cp1252": "Windows-1252"}
ns = sorted({k[0] for k in runs if k[0] > 0})
med = lambda xs: statistics.median(xs)
summary = {}

fixed = {enc: med([s for s, _ in runs[(0, enc, "conv")]]) for enc in ("utf8", "cp1252") if (0, enc, "conv") in runs}
fixed_cp = {enc: med([s for s, _ in runs[(0, enc, "cp")]]) for enc in ("utf8", "cp1252") if (0, enc, "cp") in runs}

print()
print("Conversion (median of the repetitions; cp of the same file as the floor)")
if fixed:
    print(f"Fixed cost, header-only file: conversion {fixed['utf8'] * 1e3:.1f} ms, cp {fixed_cp['utf8'] * 1e3:.1f} ms "
          f"(process start, mapping files, output file); 'marg ns/rec' = (time - fixed) / records")
print(f"{'records':>9} {'encoding':<13} {'input MB':>9} {'reps':>4} {'time ms':>9} {'records/s':>11} "
      f"{'MB/s':>7} {'ns/rec':>7} {'marg ns/rec':>11} {'peak RSS MiB':>12} {'cp ms':>7} {'conv/cp':>8} "
      f"{'cp+fsync ms':>11} {'conv/(cp+fsync)':>15}")
for n in ns:
    for enc in ("utf8", "cp1252"):
        conv = runs[(n, enc, "conv")]
        cp = runs[(n, enc, "cp")]
        t = med([s for s, _ in conv])
        tc = med([s for s, _ in cp])
        # The floor of each repetition: its cp plus the fsync of that copy.
        floor = med([c + f for (c, _), (f, _) in zip(cp, runs[(n, enc, "sync")])])
        rss = max(r for _, r in conv) * 1024
        size = sizes[(n, enc)]
        marginal = (t - fixed.get(enc, 0.0)) / n
        summary[(n, enc)] = dict(t=t, cp=tc, floor=floor, rss=rss, size=size, marginal=marginal)
        print(f"{n:>9} {enc_name[enc]:<13} {size / MB:>9.2f} {len(conv):>4} {t * 1e3:>9.1f} {n / t:>11,.0f} "
              f"{size / MB / t:>7.1f} {t / n * 1e9:>7.0f} {marginal * 1e9:>11.0f} {rss / MiB:>12.1f} "
              f"{tc * 1e3:>7.1f} {t / tc:>8.1f} {floor * 1e3:>11.1f} {t / floor:>15.2f}")

print()
print("Record count of the window (best of 5, each in a fresh process)")
print(f"{'records':>9} {'encoding':<13} {'read+decode ms':>14} {'count ms':>9} {'count-read ms':>13} "
      f"{'reader walk ms':>14} {'count RSS MiB':>13} {'counted':>9}")
for n in ns:
    for enc in ("utf8", "cp1252"):
        c = counts[(n, enc)]
        read, count, walk = c["read_source_text"], c["inspect_source"], c["reader_walk"]
        print(f"{n:>9} {enc_name[enc]:<13} {read[0] * 1e3:>14.2f} {count[0] * 1e3:>9.2f} "
              f"{(count[0] - read[0]) * 1e3:>13.2f} {walk[0] * 1e3:>14.2f} {count[1] / 1024:>13.1f} {count[2]:>9}")
        if count[2] != walk[2]:
            print(f"  MISMATCH: inspect_source counted {count[2]}, the reader walk {walk[2]}")

big = max(ns)
if (big, "utf8") in summary:
    u, w = summary[(big, "utf8")], summary[(big, "cp1252")]
    print()
    print(f"Targets on the {big}-record UTF-8 file ({u['size'] / MB:.1f} MB):")
    def check(name, value, limit, unit=""):
        verdict = "met" if value <= limit else "MISSED"
        print(f"  {name:<44} {value:>8.2f}{unit} (at most {limit:.2f}{unit}) {verdict}")
    check("conversion / (cp + fsync of the copy)", u["t"] / u["floor"], 2.0)
    check("Windows-1252 time / UTF-8 time", w["t"] / u["t"], 1.5)
    check("peak RSS - input size", (u["rss"] - u["size"]) / MiB, 32.0, " MiB")
    flat = [n for n in ns if n >= 10000]
    if len(flat) > 1:
        for key, label in (("t", "time per record"), ("marginal", "time per record less fixed cost")):
            per = {n: summary[(n, "utf8")][key] / (n if key == "t" else 1) for n in flat}
            worst = max(abs(per[n] / per[big] - 1) for n in flat)
            check(f"{label}, {min(flat)}..{big}, deviation", worst * 100, 25.0, " %")
PY
