#!/usr/bin/env bash
# The Windows program's window on a real X server: Xvfb, Wine and Qt's windows platform plugin.
# The program is started without a file, as from Explorer; the window must appear with its title
# at its fixed size, a file chosen in the file dialog (typed by xdotool) must be checked and
# converted exactly as the command line converts it, and closing the window ends the program with
# status 0. Pictures of the window are kept in SHOTS. PREFIX is a Wine prefix for this test alone.
#   wine_smoke_test.sh EXE WINE PREFIX EXAMPLE SHOTS
set -euo pipefail
exe=$1 wine=$2 prefix=$3 example=$4 shots=$5

fail() { echo "FEHLER: $*" >&2; exit 1; }
# The first visible window whose title matches, within SECONDS. Asked anew each time: a window that
# vanishes while xdotool walks the tree ends that one search with an X error.
find_window() {
  local deadline=$((SECONDS + $2)) id
  while [ "$SECONDS" -lt "$deadline" ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.3
  done
  return 1
}
for tool in Xvfb xdotool xwininfo import; do
  command -v "$tool" >/dev/null || fail "$tool fehlt (Pakete xvfb, xdotool, x11-utils, imagemagick)"
done

mkdir -p "$shots"
work=$(mktemp -d)
xvfb="" program=""
wineserver=$(dirname "$(command -v "$wine" 2>/dev/null || echo "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb picks a free number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb ist nicht gestartet: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
# A prefix of the smoke test's own: a Wine session that other tests started without a display would
# never show the window on this one. Set up (fonts included), then its display-less session ends.
sh "$(dirname "$0")/../../tools/wine_prefix.sh" "$prefix" "$wine" || fail "der Wine-Präfix $prefix ist nicht bereit"
WINEPREFIX="$prefix" "$wineserver" -w
export WINEPREFIX="$prefix" WINEDEBUG=-all
unset QT_QPA_PLATFORM QT_QPA_FONTDIR WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR

# The program folder as in the zip, and the export with a space in its name.
mkdir "$work/program" "$work/plan" "$work/expected"
cp "$exe" "$(dirname "$exe")/Fach_Mapping.csv" "$(dirname "$exe")/GOS_Tutorien_Mapping.csv" "$work/program/"
cp "$example" "$work/plan/plan woche.csv"
cp "$example" "$work/expected/plan.csv"
(cd "$work/expected" && "$wine" "$work/program/kalvero-konverter.exe" plan.csv >/dev/null) ||
  fail "die Umwandlung auf der Kommandozeile ist fehlgeschlagen"

(cd "$work/plan" && exec "$wine" "$work/program/kalvero-konverter.exe") &
program=$!
window=$(find_window '^Kalvero Konverter$' 90) ||
  fail "kein Fenster mit dem Titel „Kalvero Konverter“"
sleep 1
size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = 780x700 ] || fail "das Fenster ist $size groß statt 780x700"
# That the user cannot resize it is checked by the window tests: without a window manager an X
# client's size is not the window's to defend.
import -window "$window" "$shots/window-wine-initial.png"

# Ctrl+O opens Wine's file dialog; the path is typed into its name field.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+o
dialog=$(find_window '^WinStupas-CSV auswählen$' 30) ||
  fail "der Dateidialog „WinStupas-CSV auswählen“ erscheint nicht"
sleep 1
xdotool windowfocus --sync "$dialog"
xdotool type --delay 30 "Z:${work//\//\\}\\plan\\plan woche.csv"
xdotool key Return
for _ in $(seq 1 100); do
  find_window '^WinStupas-CSV auswählen$' 1 >/dev/null || break
done
sleep 1
import -window "$window" "$shots/window-wine-file-ready.png"

# Ctrl+Return converts; the SPH file must be the one the command line writes.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+Return
for _ in $(seq 1 150); do [ -s "$work/plan/plan woche_SPH.csv" ] && break; sleep 0.2; done
[ -s "$work/plan/plan woche_SPH.csv" ] || fail "das Fenster hat keine SPH-Datei geschrieben"
sleep 1
cmp "$work/plan/plan woche_SPH.csv" "$work/expected/plan_SPH.csv" ||
  fail "das Fenster schreibt eine andere SPH-Datei als die Kommandozeile"
import -window "$window" "$shots/window-wine-warnings.png"

# Closing the window ends the program with status 0.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers alt+F4
status=0
timeout 30 tail --pid="$program" -f /dev/null || fail "das Programm läuft nach dem Schließen weiter"
wait "$program" || status=$?
program=""
[ "$status" -eq 0 ] || fail "das Programm endet mit Status $status"
echo "Fenster unter Wine: Titel, 780x700, Datei gewählt, geprüft und umgewandelt, geschlossen"
echo "Bilder: $shots/window-wine-*.png"
