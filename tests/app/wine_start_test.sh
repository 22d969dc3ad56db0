#!/usr/bin/env bash
# The ways a user starts the Windows program, under Wine on Xvfb, through start_probe.exe (which
# starts it as Explorer does and looks into its console and for its window):
# - without a console, as Windows 11 24H2 starts it from Explorer (the manifest asks for that; Wine
#   ignores the request, the probe makes such a start): with a file it makes its own console, prints
#   its lines and the warnings and waits for Enter; with a wrong option likewise; without a file its window opens and
#   it has no console;
# - with a console of its own, as older Windows starts it from Explorer: the same lines, the
#   warnings and Enter;
#   without a file the console is gone when the window shows;
# - without a console but with its output in a file, as a scheduled task may start it: the lines go
#   into the file, no console is made and nothing waits;
# - from a .bat file in cmd: the lines in the batch's output, %ERRORLEVEL% the exit status, no
#   console of its own.
#   wine_start_test.sh EXE PROBE WINE PREFIX EXAMPLE
set -euo pipefail
exe=$1 probe=$2 wine=$3 prefix=$4 example=$5
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FEHLER: $*" >&2; exit 1; }
command -v Xvfb >/dev/null || fail "Xvfb fehlt (Paket xvfb)"
work=$(mktemp -d)
XVFB_PID=""
wineserver=$(dirname "$(command -v "$wine" 2>/dev/null || echo "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
cleanup() {
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/support/wine_display.sh
. "$here/../support/wine_display.sh"
start_display "$work"
sh "$here/../../tools/wine_prefix.sh" "$prefix" "$wine" || fail "der Wine-Präfix $prefix ist nicht bereit"
WINEPREFIX="$prefix" "$wineserver" -w
export WINEPREFIX="$prefix" WINEDEBUG=-all
unset QT_QPA_PLATFORM QT_QPA_FONTDIR WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR

mkdir "$work/program"
cp "$exe" "$(dirname "$exe")/Fach_Mapping.csv" "$(dirname "$exe")/GOS_Tutorien_Mapping.csv" "$probe" \
   "$work/program/"
cp "$example" "$work/program/plan.csv"
cd "$work/program"

# From cmd: a batch file that converts, then fails on a missing file.
printf '@echo off\r\nkalvero-konverter.exe plan.csv\r\necho Status %%ERRORLEVEL%%\r\nkalvero-konverter.exe fehlt.csv\r\necho Status %%ERRORLEVEL%%\r\nkalvero-konverter.exe -w plan.csv >mit_warnungen.out\r\n' \
  >umwandeln.bat
# cmd ends with the last status the batch saw.
"$wine" cmd /c umwandeln.bat >cmd.out 2>cmd.err || true
lines=$(tr -d '\r' <cmd.out | grep -v '^Status ')
[ "$(tr -d '\r' <cmd.out | grep '^Status')" = "$(printf 'Status 0\nStatus 1')" ] ||
  fail "cmd: die Rückgabewerte stimmen nicht: $(cat cmd.out)"
grep -q '^OK: [0-9]* Datensätze konvertiert\.$' <<<"$lines" || fail "cmd: keine OK-Zeile: $(cat cmd.out)"
[ "$(cat cmd.err)" = "FEHLER: Die Datei „fehlt.csv“ wurde nicht gefunden." ] ||
  fail "cmd: die Fehlermeldung fehlt: $(cat cmd.err)"
grep -q "Eingabetaste" cmd.out cmd.err && fail "cmd: das Programm wartet auf die Eingabetaste"
mv plan_SPH.csv expected_SPH.csv
echo "cmd: Zeilen vor der nächsten Zeile des Skripts, %ERRORLEVEL% 0 und 1, keine eigene Konsole"
# With -w the warnings follow the lines, one a line after "- ".
with_warnings=$(tr -d '\r' <mit_warnungen.out)
{ [ "${with_warnings:0:${#lines}}" = "$lines" ] && grep -q '^- ' <<<"$with_warnings"; } ||
  fail "cmd -w: die Warnungen fehlen: $with_warnings"

# expect START EXPECT ARGUMENTS… : the probe's report must be the text on standard input.
expect() {
  local start=$1 watch=$2 wanted report
  shift 2
  wanted=$(cat)
  rm -f plan_SPH.csv start_probe.out
  report=$("$wine" start_probe.exe "$start" "$watch" 60 kalvero-konverter.exe "$@") ||
    fail "start_probe $start $watch $*: $?"
  report=${report//$'\r'/}
  [ "$report" = "$wanted" ] || fail "gestartet $start mit ${*:-keiner Datei}:
--- erwartet ---
$wanted
--- gesehen ---
$report"
}
# The program's own console is read by nobody but the user: it shows the warnings without -w.
held_lines=$(printf 'konsole:\n%s\n\nZum Schließen die Eingabetaste drücken.\n\nstatus: 0' "$with_warnings")

for start in detached new-console; do
  expect "$start" lines plan.csv <<<"$held_lines"
  cmp plan_SPH.csv expected_SPH.csv || fail "$start: eine andere SPH-Datei als aus cmd"
  echo "$start mit Datei: eigene Konsole mit den Zeilen, wartet auf die Eingabetaste, Status 0"
  expect "$start" window <<<"$(printf 'fenster: Kalvero Konverter, Konsole: nein\nstatus: 0')"
  echo "$start ohne Datei: das Fenster, keine Konsole, Status 0 nach dem Schließen"
done

expect detached lines --bogus <<EOF
konsole:
Aufruf: kalvero-konverter [-h] [-w] [-o AUSGABE] [EINGABE]
kalvero-konverter: Fehler: Unbekannte Option: --bogus

Zum Schließen die Eingabetaste drücken.

status: 2
EOF
echo "detached mit falscher Option: eigene Konsole mit der Meldung, Status 2"

expect detached-to-file end plan.csv <<<"status: 0"
[ "$(cat start_probe.out)" = "$lines" ] || fail "detached-to-file: die Zeilen in der Datei sind $(cat start_probe.out)"
cmp plan_SPH.csv expected_SPH.csv || fail "detached-to-file: eine andere SPH-Datei als aus cmd"
echo "detached mit Ausgabe in eine Datei: die Zeilen in der Datei, keine Konsole, kein Warten"
