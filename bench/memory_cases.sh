#!/usr/bin/env bash
# Peak memory and time of the command-line conversion on inputs built to cost much memory per byte.
#
#   bench/memory_cases.sh --exe PATH [--mb N] [--work DIR]
#
# The executable is copied with the stock mapping files into a program folder of its own. Inputs
# of about N MB each (default 100):
#   header-separators   a header record of only ";" (the run fails: no teacher column)
#   record-separators   a valid header and one data record that ends in N MB of ";"
#   empty-ids           records of 10 bytes whose Id is empty: one warning each
#   wide-header         the used columns after N/2 million empty ones, and one record as wide
#   quoted-subject      one record whose subject is one quoted value of N MB (unmapped)
#   quoted-id           one record whose Id is one quoted value of N MB
#   doubled-quotes      one record whose Kurs is a quoted value of N/2 million doubled quotes
#   distinct-subjects   records of 16 bytes, each with a subject of its own (none mapped)
#   distinct-ids        records of 16 bytes, each with an Id of its own that is no number
#   umlauts-stray-byte  UTF-8 records full of umlauts and one Windows-1252 byte: refused at once
#   cp1252-three-byte   Windows-1252 records whose Kurs is made of bytes 0x80–0x9F that take three
#                       bytes each in UTF-8 (€, „, …, –): the decoded text is three times the input
# For each it prints the exit status, the wall time, the peak RSS that /usr/bin/time -v reports and
# that peak divided by the input's size.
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
with open(f"{folder}/wide-header.csv", "wb") as f:
    f.write(b";" * (size // 2) + header.encode() + b"\r\n")
    f.write(b";" * (size // 2) + b"1;MUE;Ma;;R1;Mo;2;A;G5\r\n")
with open(f"{folder}/quoted-subject.csv", "wb") as f:
    f.write(header.encode() + b'\r\n1;MUE;"' + b"x" * size + b'";;R1;Mo;2;A;G5\r\n')
with open(f"{folder}/quoted-id.csv", "wb") as f:
    f.write(header.encode() + b'\r\n"' + b"7" * size + b'";MUE;Ma;;R1;Mo;2;A;G5\r\n')
with open(f"{folder}/doubled-quotes.csv", "wb") as f:
    f.write(header.encode() + b'\r\n1;MUE;Ma;"' + b'""' * (size // 2) + b'";R1;Mo;2;A;G5\r\n')
with open(f"{folder}/distinct-subjects.csv", "wb") as f:
    f.write(b"Stunde;Fach;Id;Lehrerkuerzel;Kurs;Raum;Wochentag;Woche;Klassen\n")
    digits = b"0123456789abcdefghijklmnopqrstuvwxyz"
    names = []
    for i in range(size // 16):
        name = bytearray(6)
        for k in range(6):
            name[5 - k] = digits[i % 36]
            i //= 36
        names.append(b"2;" + bytes(name) + b";;;;;;;\n")
    f.write(b"".join(names))
with open(f"{folder}/distinct-ids.csv", "wb") as f:
    f.write(b"Stunde;Id;Fach;Lehrerkuerzel;Kurs;Raum;Wochentag;Woche;Klassen\n")
    ids = []
    for i in range(size // 16):
        name = bytearray(b"a" * 6)
        name[0] = ord("a") + i % 26  # a letter first: no Id here is a number
        i //= 26
        for k in range(5):
            name[5 - k] = digits[i % 36]
            i //= 36
        ids.append(b"2;" + bytes(name) + b";;;;;;;\n")
    f.write(b"".join(ids))
with open(f"{folder}/umlauts-stray-byte.csv", "wb") as f:
    f.write(header.encode() + b"\r\n")
    line = "1;MÜ;Ma;" + "äöüß" * 20 + ";R1;Mo;2;A;G5\r\n"
    f.write(line.encode() * (size // len(line.encode())) + b"1;\xe4;Ma;;R1;Mo;2;A;G5\r\n")
with open(f"{folder}/cp1252-three-byte.csv", "wb") as f:
    f.write(header.encode() + b"\r\n")
    kurs = b"".join(bytes([c]) * 60 for c in b"\x80\x84\x85\x86\x87\x89\x8b\x91\x92\x93\x94\x95\x96\x97\x99\x9b")
    line = b"1;MUE;Ma;" + kurs + b";R1;Mo;2;A;G5\r\n"
    f.write(line * (size // len(line)))
PY

printf '%-18s %8s %6s %10s %14s %8s\n' case "input MB" exit "time s" "peak RSS MiB" "÷ input"
for name in header-separators record-separators empty-ids wide-header quoted-subject quoted-id doubled-quotes \
  distinct-subjects distinct-ids umlauts-stray-byte cp1252-three-byte; do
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
  printf '%-18s %8.1f %6s %10.2f %14.1f %8.2f\n' "$name" "$(echo "$size / 1000000" | bc -l)" "$status" "$seconds" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$rss * 1024 / $size" | bc -l)"
done
rm -f "$work/out.csv"
