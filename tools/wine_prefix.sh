#!/bin/sh
# Sets up the Wine prefix that the Windows tests run in: wineboot, with a time limit and two more
# tries after stopping that prefix's wineserver, since a first wineboot on a fresh prefix now and
# then hangs; then a font substitute.   tools/wine_prefix.sh PREFIX WINE
prefix=$1
wine=$2
wineserver=$(dirname "$(command -v "$wine" 2>/dev/null || echo "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX="$prefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# Windows draws its user interface in Segoe UI (Tahoma and "MS Shell Dlg" in older programs), which
# a Wine prefix lacks; Qt would fall back to a font without the look of Windows. Liberation Sans
# (fonts-liberation) stands in for them, with every German glyph.
substitute_fonts() {
  for family in "Segoe UI" Tahoma "MS Shell Dlg" "MS Shell Dlg 2"; do
    timeout 60 "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$family" /d "Liberation Sans" /f \
      >/dev/null || return 1
  done
}
for attempt in 1 2 3; do
  if timeout 90 "$wine" wineboot -i && substitute_fonts; then
    exit 0
  fi
  echo "wineboot (Versuch $attempt) ist nicht fertig geworden; der wineserver des Präfixes wird beendet" >&2
  "$wineserver" -k 2>/dev/null || true
  sleep 2
done
exit 1
