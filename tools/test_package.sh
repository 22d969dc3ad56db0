#!/usr/bin/env bash
# Builds the Debian package and tests it on this machine (as root, as CI runs): validators, an
# upgrade over the earlier package that kept the program in /opt (an edited mapping file must stay),
# a deleted mapping file restored as the message says from the copy in /usr/share, a conversion with
# the installed program compared with the build's own, the window started from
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
revision=$(sed -n 's/^set(KALVERO_DEBIAN_REVISION \([0-9]*\))$/\1/p' packaging/CMakeLists.txt)
deb="build/package/kalvero-konverter_${version}-${revision}_amd64.deb"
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

# The earlier package, as it was laid out: version 1.0.0, the program and the links to the mapping
# files in /opt/kalvero-konverter, the mapping files as configuration in /etc.
old_package() {
  local tree="$work/old"
  mkdir -p "$tree/DEBIAN" "$tree/opt/kalvero-konverter" "$tree/etc/kalvero-konverter" "$tree/usr/bin"
  cp build/package/kalvero-konverter build/package/kalvero-window.so "$tree/opt/kalvero-konverter/"
  for mapping in Fach_Mapping.csv GOS_Tutorien_Mapping.csv; do
    cp "config/$mapping" "$tree/etc/kalvero-konverter/"
    ln -s "/etc/kalvero-konverter/$mapping" "$tree/opt/kalvero-konverter/$mapping"
    echo "/etc/kalvero-konverter/$mapping" >> "$tree/DEBIAN/conffiles"
  done
  ln -s /opt/kalvero-konverter/kalvero-konverter "$tree/usr/bin/kalvero-konverter"
  printf '%s\n' 'Package: kalvero-konverter' 'Version: 1.0.0' 'Architecture: amd64' \
    'Maintainer: Tovask <tovask@kalvero.invalid>' 'Description: WinStupas-Stundenplan umwandeln' \
    > "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$tree" "$1" >/dev/null
}

echo "== Prüfprogramme"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/de.kalvero.konverter.desktop"
appstreamcli validate --no-net --explain "$work/root/usr/share/metainfo/de.kalvero.konverter.metainfo.xml"
lintian --fail-on error,warning "$deb" || fail "lintian"
echo "lintian: keine Beanstandung"

echo "== Aktualisieren über das frühere Paket mit /opt/kalvero-konverter"
dpkg --purge kalvero-konverter >/dev/null 2>&1 || true
old_package "$work/old.deb"
dpkg -i "$work/old.deb"
printf 'Inf;INF\r\n' >> /etc/kalvero-konverter/Fach_Mapping.csv
edited=$(sha256sum /etc/kalvero-konverter/Fach_Mapping.csv)
dpkg -i "$deb"
[ "$(sha256sum /etc/kalvero-konverter/Fach_Mapping.csv)" = "$edited" ] || fail "die geänderte Zuordnungsdatei ist verloren"
[ ! -e /opt/kalvero-konverter ] || fail "nach der Aktualisierung übrig: /opt/kalvero-konverter"
[ "$(readlink /usr/bin/kalvero-konverter)" = ../lib/kalvero-konverter/kalvero-konverter ] || fail "Verweis in /usr/bin"
[ "$(realpath /usr/bin/kalvero-konverter)" = /usr/lib/kalvero-konverter/kalvero-konverter ] || fail "Ziel des Verweises"
echo "die geänderte Zuordnungsdatei ist erhalten"
# The test's own edit is taken back, so that the installed program converts with the shipped files.
cp config/Fach_Mapping.csv /etc/kalvero-konverter/Fach_Mapping.csv
for mapping in Fach_Mapping.csv GOS_Tutorien_Mapping.csv; do
  [ "$(readlink "/usr/lib/kalvero-konverter/$mapping")" = "/etc/kalvero-konverter/$mapping" ] || fail "Verweis $mapping"
  grep -qx "/etc/kalvero-konverter/$mapping" /var/lib/dpkg/info/kalvero-konverter.conffiles || fail "$mapping ist keine Konfigurationsdatei"
done

echo "== Eine gelöschte Zuordnungsdatei: die Meldung nennt, was sie wiederherstellt"
for mapping in Fach_Mapping.csv GOS_Tutorien_Mapping.csv; do
  cmp "/usr/share/kalvero-konverter/$mapping" "config/$mapping" || fail "mitgelieferte Fassung von $mapping"
done
mkdir "$work/restore"
cp examples/plan.csv "$work/restore/plan.csv"
rm /etc/kalvero-konverter/GOS_Tutorien_Mapping.csv
(cd "$work/restore" && /usr/bin/kalvero-konverter plan.csv) 2> "$work/restore.err" && fail "umgewandelt ohne Tutorien-Datei"
grep -qF 'verweist für diese Datei auf „/etc/kalvero-konverter/GOS_Tutorien_Mapping.csv“; dort fehlt sie.' \
  "$work/restore.err" || fail "die Meldung nennt nicht die Datei in /etc: $(cat "$work/restore.err")"
grep -qF 'Die mitgelieferte Fassung liegt unverändert in „/usr/share/kalvero-konverter/GOS_Tutorien_Mapping.csv“.' \
  "$work/restore.err" || fail "die Meldung nennt nicht die mitgelieferte Fassung: $(cat "$work/restore.err")"
# What the message says to do.
cp /usr/share/kalvero-konverter/GOS_Tutorien_Mapping.csv /etc/kalvero-konverter/GOS_Tutorien_Mapping.csv
(cd "$work/restore" && /usr/bin/kalvero-konverter plan.csv >/dev/null) || fail "nach dem Wiederherstellen"
cat "$work/restore.err"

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
grep -q 'calling init: /usr/lib/kalvero-konverter/kalvero-window.so' "$work/window.err" || fail "Fenstermodul nicht geladen"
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
left=$(find /usr/lib/kalvero-konverter /usr/share/kalvero-konverter /usr/bin/kalvero-konverter \
  /usr/share/applications/de.kalvero.konverter.desktop \
  /usr/share/metainfo/de.kalvero.konverter.metainfo.xml /usr/share/doc/kalvero-konverter \
  /usr/share/man/man1/kalvero-konverter.1.gz /usr/share/icons/hicolor -name '*kalvero*' 2>/dev/null || true)
[ -z "$left" ] || fail "nach dem Entfernen übrig: $left"
[ "$(ls /etc/kalvero-konverter)" = "$(printf 'Fach_Mapping.csv\nGOS_Tutorien_Mapping.csv')" ] || fail "Konfiguration"
tail -c 9 /etc/kalvero-konverter/Fach_Mapping.csv | grep -q 'Inf;INF' || fail "die Änderung ist verloren"
dpkg --purge kalvero-konverter
[ ! -e /etc/kalvero-konverter ] || fail "nach dem Löschen übrig: /etc/kalvero-konverter"
! dpkg -s kalvero-konverter >/dev/null 2>&1 || fail "Paket noch eingetragen"
echo "PAKET-TEST: 1 passed, 0 failed"
