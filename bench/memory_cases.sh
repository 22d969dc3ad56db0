#!/usr/bin/env bash
# Peak memory and time of the command-line conversion on inputs built to cost much memory per byte.
#
#   bench/memory_cases.sh --exe PATH [--mb N] [--work DIR]
#
# The executable is copied with the stock mapping files into a program folder of its own. Three
# inputs of about N MB each (default 100):
#   header-separators   a header record of only ";" (the run fails: no teacher column)
#   record-separators   a valid header and one data record that ends in N MB of ";"
#   empty-ids           records of 10 bytes whose Id is empty: one warning each
# For each it prints the exit status, the wall time and the peak RSS that /usr/bin/time -v reports.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=""
mb=100
work=${TMPDIR:-/tmp}/kalvero-memory
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe=$2; shift 2 ;;
    --mb) mb=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "memory_cases.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$exe" ] || { echo "memory_cases.sh: --exe is needed" >&2; exit 2; }

mkdir -p "$work/prog" "$work/data"
cp -L "$exe" "$work/prog/kalvero-konverter"
cp "$here/../config/Fach_Mapping.csv" "$here/../config/GOS_Tutorien_Mapping.csv" "$work/prog/"

bytes=$((mb * 1000 * 1000))
header='Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen'
python3 - "$work/data" "$bytes" "$header" <<'PY'
import sys
folder, size, header = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(f"{folder}/header-separators.csv", "wb") as f:
    f.write(b";" * size)
with open(f"{folder}/record-separators.csv", "wb") as f:
    f.write(header.encode() + b"\r\n;;;;;;2" + b";" * size)
with open(f"{folder}/empty-ids.csv", "wb") as f:
    f.write(b"Stunde;Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Woche;Klassen\n")
    f.write(b"2;;;;;;;;\n" * (size // 10))
PY

printf '%-18s %8s %6s %10s %14s\n' case "input MB" exit "time s" "peak RSS MiB"
for name in header-separators record-separators empty-ids; do
  input=$work/data/$name.csv
  set +e
  /usr/bin/time -v -o "$work/time.txt" "$work/prog/kalvero-konverter" "$input" -o "$work/out.csv" \
    >/dev/null 2>"$work/stderr.txt"
  status=$?
  set -e
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  seconds=$(echo "$wall" | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  size=$(stat -c %s "$input")
  printf '%-18s %8.1f %6s %10.2f %14.1f\n' "$name" "$(echo "$size / 1000000" | bc -l)" "$status" "$seconds" \
    "$(echo "$rss / 1024" | bc -l)"
done
rm -f "$work/out.csv"
