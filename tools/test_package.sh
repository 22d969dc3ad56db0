#!/usr/bin/env bash
# Builds the Debian package and tests it on this machine (as root, as CI runs): validators, install,
# a conversion with the installed program compared with the build's own, the window started from
# the installed program on the offscreen platform, then remove and purge.
#   bash tools/test_package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "PAKET-TEST FEHLGESCHLAGEN: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "der Test installiert das Paket und braucht root."

cmake --preset package >/dev/null
cmake --build --preset package
(cd build/package && cpack >/dev/null)
version=$(sed -n 's/^project(KalveroKonverter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="build/package/kalvero-konverter_${version}_amd64.deb"
[ -f "$deb" ] || fail "$deb fehlt."
echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"

work=$(mktemp -d)
window=""
cleanup() {
  [ -n "$window" ] && kill "$window" 2>/dev/null || true
  dpkg --purge kalvero-konverter >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Prüfprogramme"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/de.kalvero.konverter.desktop"
appstreamcli validate --no-net --explain "$work/root/usr/share/metainfo/de.kalvero.konverter.metainfo.xml"
# Remarks explained in the README: the program lives in /opt as asked for, and the project has no
# published licence or mail address yet.
lintian --fail-on error,warning --suppress-tags dir-or-file-in-opt "$deb" || fail "lintian"
echo "lintian: keine Beanstandung"

echo "== Installieren"
dpkg --purge kalvero-konverter >/dev/null 2>&1 || true
dpkg -i "$deb"
[ "$(readlink /usr/bin/kalvero-konverter)" = /opt/kalvero-konverter/kalvero-konverter ] || fail "Verweis in /usr/bin"
for mapping in Fach_Mapping.csv GOS_Tutorien_Mapping.csv; do
  [ "$(readlink "/opt/kalvero-konverter/$mapping")" = "/etc/kalvero-konverter/$mapping" ] || fail "Verweis $mapping"
  grep -qx "/etc/kalvero-konverter/$mapping" /var/lib/dpkg/info/kalvero-konverter.conffiles || fail "$mapping ist keine Konfigurationsdatei"
done

echo "== Umwandeln mit dem installierten Programm"
mkdir "$work/installed" "$work/built"
cp examples/plan.csv "$work/installed/plan.csv"
cp examples/plan.csv "$work/built/plan.csv"
(cd "$work/installed" && /usr/bin/kalvero-konverter plan.csv) > "$work/installed.out"
(cd "$work/built" && "$OLDPWD/build/package/kalvero-konverter" plan.csv) > "$work/built.out"
cmp "$work/installed.out" "$work/built.out" || fail "andere Konsolenzeilen"
cmp "$work/installed/plan_SPH.csv" "$work/built/plan_SPH.csv" || fail "andere SPH-Datei"
cat "$work/installed.out"

echo "== Das Fenster des installierten Programms (offscreen)"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen LD_DEBUG=libs /usr/bin/kalvero-konverter \
  2> "$work/window.err" &
window=$!
# The window is open once Qt has loaded the platform; it must then keep running until the test
# closes it.
for _ in $(seq 1 100); do
  grep -q 'calling init: .*platforms/libqoffscreen.so' "$work/window.err" && break
  kill -0 "$window" 2>/dev/null || break
  sleep 0.2
done
grep -q 'calling init: /opt/kalvero-konverter/kalvero-window.so' "$work/window.err" || fail "Fenstermodul nicht geladen"
grep -q 'calling init: .*platforms/libqoffscreen.so' "$work/window.err" || fail "Fenster nicht gestartet"
sleep 2
kill -0 "$window" 2>/dev/null || { grep -v '^ *[0-9]*:' "$work/window.err" >&2; fail "Fenster vorzeitig beendet"; }
kill -TERM "$window"
wait "$window" 2>/dev/null || true
window=""
! grep -v '^ *[0-9]*:' "$work/window.err" | grep -q FEHLER || fail "FEHLER beim Fensterstart"
echo "Fenster geöffnet und geschlossen"

echo "== Entfernen und Löschen"
printf 'Inf;INF\r\n' >> /etc/kalvero-konverter/Fach_Mapping.csv
dpkg -r kalvero-konverter
left=$(find /opt/kalvero-konverter /usr/bin/kalvero-konverter /usr/share/applications/de.kalvero.konverter.desktop \
  /usr/share/metainfo/de.kalvero.konverter.metainfo.xml /usr/share/doc/kalvero-konverter \
  /usr/share/man/man1/kalvero-konverter.1.gz /usr/share/icons/hicolor -name '*kalvero*' 2>/dev/null || true)
[ -z "$left" ] || fail "nach dem Entfernen übrig: $left"
[ "$(ls /etc/kalvero-konverter)" = "$(printf 'Fach_Mapping.csv\nGOS_Tutorien_Mapping.csv')" ] || fail "Konfiguration"
tail -c 9 /etc/kalvero-konverter/Fach_Mapping.csv | grep -q 'Inf;INF' || fail "die Änderung ist verloren"
dpkg --purge kalvero-konverter
[ ! -e /etc/kalvero-konverter ] || fail "nach dem Löschen übrig: /etc/kalvero-konverter"
! dpkg -s kalvero-konverter >/dev/null 2>&1 || fail "Paket noch eingetragen"
echo "PAKET-TEST: 1 passed, 0 failed"
