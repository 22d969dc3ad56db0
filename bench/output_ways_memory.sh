#!/usr/bin/env bash
# Peak memory of one conversion on each way of writing the output, for an ordinary export and for
# one whose output is many times its size.
#
#   bench/output_ways_memory.sh --exe PATH [--records N] [--work DIR]
#
# Inputs:
#   ordinary      gen_winstupas.py's export of N records (default 100000) with its mapping files
#   wide-output   as many bytes of records whose classes are Q1/Q2, with a tutorial file of 100
#                 groups per area: every record becomes a line about 40 times its length
# Ways (the way the program takes follows from what the target is):
#   new           a name that does not exist yet (temporary file, renamed)
#   replace       an existing file of the caller (temporary file, renamed over it)
#   in-place      an existing file with a second hard link (temporary file, copied over it)
#   from-memory   another user's file in a folder that user may not write (no temporary file beside
#                 it): run through setpriv as the user kalvero-test, which must exist (the fault tests
#                 make it); skipped otherwise
#   pipe          -o /dev/stdout | cat > a file
#   append        -o /dev/stdout >> a file
# For each it prints the peak RSS that /usr/bin/time -v reports and that peak divided by the input's
# size.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=""
records=100000
work=${TMPDIR:-/tmp}/kalvero-output-ways
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe=$2; shift 2 ;;
    --records) records=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "output_ways_memory.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$exe" ] || { echo "output_ways_memory.sh: --exe is needed" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work/gen" "$work/ordinary" "$work/wide-output" "$work/data"
chmod 755 "$work" "$work/data"
python3 "$here/gen_winstupas.py" "$records" "$work/gen" >/dev/null
for kind in ordinary wide-output; do
  cp -L "$exe" "$work/$kind/kalvero-konverter"
  chmod 755 "$work/$kind"
done
cp "$work/gen/Fach_Mapping.csv" "$work/gen/GOS_Tutorien_Mapping.csv" "$work/ordinary/"
cp "$work/gen/winstupas_$records.utf8.csv" "$work/data/ordinary.csv"
cp "$work/gen/Fach_Mapping.csv" "$work/wide-output/"
python3 - "$work" "$(stat -c %s "$work/data/ordinary.csv")" <<'PY'
import sys
work, size = sys.argv[1], int(sys.argv[2])
with open(f"{work}/wide-output/GOS_Tutorien_Mapping.csv", "w", newline="") as f:
    f.write("Bereich;Tutorium\r\n")
    for area, prefix in (("E1/E2", "E"), ("Q1/Q2", "Q1"), ("Q3/Q4", "Q3")):
        for i in range(100):
            f.write(f"{area};{prefix}-Tut{i:03d}\r\n")
with open(f"{work}/data/wide-output.csv", "w", newline="") as f:
    f.write("Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n")
    line = "{};MUE;Ma;;R1;Mo;2;A;Q1/Q2\r\n"
    written, i = 0, 0
    while written < size:
        record = line.format(i)
        f.write(record)
        written += len(record)
        i += 1
PY
chmod 644 "$work/data/"*.csv

user_ok=no
if [ "$(id -u)" = 0 ] && id kalvero-test >/dev/null 2>&1 && command -v setpriv >/dev/null; then user_ok=yes; fi

# Runs one way; prints the peak RSS in KiB.
run_way() {
  local kind=$1 way=$2 input=$work/data/$1.csv prog=$work/$1/kalvero-konverter out=$work/out
  rm -rf "$out"; mkdir -p "$out"; chmod 755 "$out"
  case "$way" in
    new) /usr/bin/time -v -o "$work/time.txt" "$prog" "$input" -o "$out/neu.csv" >/dev/null ;;
    replace)
      echo alt > "$out/alt.csv"
      /usr/bin/time -v -o "$work/time.txt" "$prog" "$input" -o "$out/alt.csv" >/dev/null ;;
    in-place)
      echo alt > "$out/alt.csv"; ln "$out/alt.csv" "$out/zweit.csv"
      /usr/bin/time -v -o "$work/time.txt" "$prog" "$input" -o "$out/alt.csv" >/dev/null ;;
    from-memory)
      [ "$user_ok" = yes ] || { echo skipped; return; }
      echo alt > "$out/alt.csv"; chown kalvero-test "$out/alt.csv"
      /usr/bin/time -v -o "$work/time.txt" setpriv --reuid=kalvero-test --regid=kalvero-test --clear-groups \
        "$prog" "$input" -o "$out/alt.csv" >/dev/null ;;
    pipe) /usr/bin/time -v -o "$work/time.txt" "$prog" "$input" -o /dev/stdout 2>/dev/null | cat >"$out/piped.csv" ;;
    append)
      echo alt > "$out/log.txt"
      /usr/bin/time -v -o "$work/time.txt" "$prog" "$input" -o /dev/stdout >>"$out/log.txt" 2>/dev/null ;;
  esac
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}

printf '%-12s %-12s %9s %10s %14s %8s\n' input way "input MB" "output MB" "peak RSS MiB" "÷ input"
for kind in ordinary wide-output; do
  size=$(stat -c %s "$work/data/$kind.csv")
  for way in new replace in-place from-memory pipe append; do
    rss=$(run_way "$kind" "$way")
    if [ "$rss" = skipped ]; then
      printf '%-12s %-12s %9.1f %10s %14s %8s\n' "$kind" "$way" "$(echo "$size / 1000000" | bc -l)" - skipped -
      continue
    fi
    output=$(find "$work/out" -type f -printf '%s\n' | sort -n | tail -1)
    printf '%-12s %-12s %9.1f %10.1f %14.1f %8.2f\n' "$kind" "$way" "$(echo "$size / 1000000" | bc -l)" \
      "$(echo "${output:-0} / 1000000" | bc -l)" "$(echo "$rss / 1024" | bc -l)" "$(echo "$rss * 1024 / $size" | bc -l)"
  done
done
rm -rf "$work"
