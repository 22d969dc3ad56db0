#!/usr/bin/env bash
# The MSI as a school's IT uses it, under Wine's msiexec in a Wine prefix of its own, on Xvfb:
# silent installation per machine, the installed program converting the example (the same bytes as
# the Linux program) and opening its window, the entry under Apps, silent removal leaving nothing;
# then an older package installed, a mapping file edited, the newer package installed over it
# (major upgrade: the edited file stays, the unedited one is the new default), and the removal
# leaving only the edited mapping file.
#   tools/test_msi.sh MSI OLDER_MSI OLDER_TUTORIEN ZIP WINE PREFIX EXAMPLE EXPECTED_SPH PROBE
# OLDER_MSI is an older version of the same package (tools/make_msi.sh --version), whose
# GOS_Tutorien_Mapping.csv is OLDER_TUTORIEN; ZIP is the zip both were built from. PROBE is
# start_probe.exe of the tests, which starts the program as the Start menu does.
set -euo pipefail
msi=$1 older=$2 older_tutorien=$3 zip=$4 wine=$5 prefix=$6 example=$7 expected=$8 probe=$9
root=$(cd "$(dirname "$0")/.." && pwd)

fail() { echo "FEHLER: $*" >&2; exit 1; }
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

# A fresh prefix each time: what an earlier run installed must not be found.
rm -rf "$prefix"
# shellcheck source=tests/support/wine_display.sh
. "$root/tests/support/wine_display.sh"
start_display "$work"
sh "$root/tools/wine_prefix.sh" "$prefix" "$wine" || fail "der Wine-Präfix $prefix ist nicht bereit"
WINEPREFIX="$prefix" "$wineserver" -w
# No menu entries of the Linux desktop for the Start menu's shortcuts.
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
unset QT_QPA_PLATFORM QT_QPA_FONTDIR WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR

folder="$prefix/drive_c/Program Files/Kalvero Konverter"
# Wine puts the Start menu of all users where Windows does, or (Wine 8) into the user's own.
shortcuts=("$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kalvero Konverter.lnk"
           "$prefix/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kalvero Konverter.lnk")
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

msiexec() {
  local status=0
  "$wine" msiexec "$@" /qn || status=$?
  [ "$status" -eq 0 ] || fail "msiexec $* endet mit Status $status"
}
# The values of the product's entry under Apps, "Name=Value" a line.
entry() {
  "$wine" reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ {key = $0; next}
    NF >= 3 {name = $1; $1 = ""; $2 = ""; sub(/^  /, ""); values[key] = values[key] name "=" $0 "\n"}
    END {for (k in values) if (values[k] ~ /DisplayName=Kalvero Konverter\n/) printf "%s", values[k]}'
}
files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
shortcut_count() {
  local count=0 shortcut
  for shortcut in "${shortcuts[@]}"; do [ -f "$shortcut" ] && count=$((count + 1)); done
  echo "$count"
}

# The files of the zip, which the package must install, no more and no less.
mkdir "$work/zip"
cmake -E chdir "$work/zip" cmake -E tar xf "$(realpath "$zip")"
zipped=$(files_in "$work"/zip/kalvero-konverter-*/)

# 1. Installed, run, its window opened, removed.
msiexec /i "$(realpath "$msi")"
[ "$(files_in "$folder")" = "$zipped" ] || fail "installiert sind andere Dateien als im Zip: $(files_in "$folder")"
[ "$(shortcut_count)" = 1 ] || fail "keine Verknüpfung „Kalvero Konverter“ im Startmenü"
values=$(entry)
for wanted in "DisplayName=Kalvero Konverter" "Publisher=Kalvero Konverter" \
              "DisplayVersion=$(basename "$zip" | sed 's/^kalvero-konverter-\(.*\)-windows-x64\.zip$/\1/')" \
              'HelpLink=C:\Program Files\Kalvero Konverter\LIESMICH.txt' "NoModify=0x1"; do
  grep -qxF "$wanted" <<<"$values" || fail "der Eintrag unter Apps hat nicht $wanted: $values"
done
"$wine" reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r' |
  grep -q 'ProductIcon.*kalvero\.ico$' || fail "der Eintrag unter Apps hat kein Symbol"
echo "installiert: $(files_in "$folder" | wc -l) Dateien in C:\\Program Files\\Kalvero Konverter, Startmenü, Eintrag unter Apps"

mkdir "$work/plan"
cp "$example" "$work/plan/plan.csv"
(cd "$work/plan" && "$wine" 'C:\Program Files\Kalvero Konverter\kalvero-konverter.exe' plan.csv >/dev/null) ||
  fail "das installierte Programm wandelt plan.csv nicht um"
cmp "$work/plan/plan_SPH.csv" "$expected" || fail "das installierte Programm schreibt andere Bytes als das Linux-Programm"
cp "$probe" "$work/plan/"
report=$(cd "$work/plan" && "$wine" start_probe.exe detached window 90 \
           'C:\Program Files\Kalvero Konverter\kalvero-konverter.exe' | tr -d '\r')
[ "$report" = "$(printf 'fenster: Kalvero Konverter, Konsole: nein\nstatus: 0')" ] ||
  fail "das installierte Programm öffnet sein Fenster nicht: $report"
echo "das installierte Programm: plan_SPH.csv mit denselben Bytes wie unter Linux, das Fenster"

msiexec /x "$(realpath "$msi")"
[ ! -e "$folder" ] || fail "nach dem Entfernen ist noch da: $(files_in "$folder")"
[ "$(shortcut_count)" = 0 ] || fail "nach dem Entfernen ist die Verknüpfung noch im Startmenü"
[ -z "$(entry)" ] || fail "nach dem Entfernen steht das Programm noch unter Apps"
echo "entfernt: kein Ordner, keine Verknüpfung, kein Eintrag unter Apps"

# 2. The older package, an edited subject mapping, the newer package over it, the removal.
msiexec /i "$(realpath "$older")"
cmp "$folder/GOS_Tutorien_Mapping.csv" "$older_tutorien" || fail "das ältere Paket hat nicht seine eigene Tutorien-Datei"
printf 'Inf;Informatik\r\n' >>"$folder/Fach_Mapping.csv"
cp "$folder/Fach_Mapping.csv" "$work/edited.csv"
msiexec /i "$(realpath "$msi")"
cmp "$folder/Fach_Mapping.csv" "$work/edited.csv" || fail "die Aktualisierung hat die bearbeitete Fach_Mapping.csv ersetzt"
cmp "$folder/GOS_Tutorien_Mapping.csv" "$root/config/GOS_Tutorien_Mapping.csv" ||
  fail "die unbearbeitete GOS_Tutorien_Mapping.csv ist nicht die des neuen Pakets"
[ "$(files_in "$folder")" = "$zipped" ] || fail "nach der Aktualisierung sind andere Dateien installiert: $(files_in "$folder")"
[ "$(entry | grep -c '^DisplayName=')" = 1 ] || fail "nach der Aktualisierung stehen zwei Versionen unter Apps"
echo "aktualisiert: die bearbeitete Fach_Mapping.csv bleibt, die unbearbeitete Tutorien-Datei ist die neue"

msiexec /x "$(realpath "$msi")"
[ "$(files_in "$folder")" = Fach_Mapping.csv ] || fail "nach dem Entfernen bleibt nicht genau die bearbeitete Datei: $(files_in "$folder")"
cmp "$folder/Fach_Mapping.csv" "$work/edited.csv" || fail "die bearbeitete Fach_Mapping.csv ist verändert"
[ "$(shortcut_count)" = 0 ] && [ -z "$(entry)" ] || fail "nach dem Entfernen sind Verknüpfung oder Eintrag noch da"
echo "entfernt: nur die bearbeitete Fach_Mapping.csv bleibt"
