#!/usr/bin/env bash
# Builds the static Qt for the Windows program from Debian's own qt6-base source package and
# installs it into a cache folder outside the build tree, which later runs reuse:
#   tools/build_qt_windows.sh            build when missing, then print the installed prefix
#   tools/build_qt_windows.sh --print    print the prefix the cache would have, build nothing
# The cache is keyed by the Qt version and this script's own content, so a changed configuration
# builds anew. KALVERO_QT_CACHE chooses the cache's parent folder (default ~/.cache/kalvero-konverter).
#
# The host's Qt (qt6-base-dev, qt6-base-dev-tools) must be the same version: its moc, rcc and uic
# serve as the host tools of the cross build. Needs root only to add the deb-src line.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

host_version="$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)"
if [ -z "$host_version" ]; then
  echo "qt6-base-dev ist nicht installiert: dessen Werkzeuge (moc, rcc, uic) braucht der Qt-Bau." >&2
  exit 1
fi
upstream="${host_version%%+*}"          # 6.4.2+dfsg-10 -> 6.4.2
key="$(sha256sum "$0" | cut -c1-12)"
cache="${KALVERO_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalvero-konverter}"
prefix="$cache/qt-$host_version-windows-x64-$key"
if [ "${1:-}" = --print ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log() { echo "[qt-windows] $*" >&2; }
started=$SECONDS
work="$cache/work-$key"
rm -rf "$work"
mkdir -p "$work"

# Debian's source of the very version the host has; the source line is added where it is missing.
fetch_source() {
  if ! (cd "$work" && apt-get source --download-only "qt6-base=$host_version" >&2 2>/dev/null); then
    if [ "$(id -u)" -ne 0 ]; then
      echo "Für den Qt-Quelltext fehlt eine deb-src-Zeile; bitte als root ausführen." >&2
      exit 1
    fi
    log "adding a deb-src line for bookworm"
    cat >/etc/apt/sources.list.d/kalvero-konverter-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update </dev/null >&2
    (cd "$work" && apt-get source --download-only "qt6-base=$host_version" >&2)
  fi
  local dsc
  dsc="$(ls "$work"/qt6-base_*.dsc)"
  grep -q "^Version: $host_version\$" "$dsc" || { echo "Unerwartete Quellversion in $dsc" >&2; exit 1; }
  (cd "$work" && dpkg-source --no-check -x "$dsc" src >&2)
}

# mingw-w64 has no DirectWrite 3 font engine when Direct2D is off; the Windows platform plugin
# then must not reach for it.
patch_source() {
  local file="$work/src/src/plugins/platforms/windows/qwindowsintegration.cpp"
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$file"
}

configure_qt() {
  mkdir -p "$work/build"
  cd "$work/build"
  # The smallest Qt the window needs: Core, Gui, Widgets and Test (for the window tests), the
  # windows and offscreen platform plugins (offscreen draws with the bundled FreeType on Windows),
  # PNG. Everything else is off; the code is optimised for size and linked statically with its
  # runtime.
  "$work/src/configure" -prefix "$prefix" -xplatform win32-g++ \
    -static -static-runtime -release -optimize-size -no-pch \
    -nomake examples -nomake tests -nomake benchmarks \
    -qt-host-path /usr \
    -no-opengl -no-dbus -no-icu -no-zstd -no-glib -no-vulkan -no-directwrite -no-direct2d \
    -qt-zlib -qt-libpng -qt-pcre -no-libjpeg -no-gif -no-ico -qt-freetype -no-fontconfig -no-harfbuzz \
    -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-concurrent \
    -no-feature-xml -no-feature-dbus -no-feature-tabletevent -no-feature-androiddeployqt \
    -no-feature-sessionmanager -no-feature-imageformat_ppm \
    -no-feature-imageformat_xbm -no-feature-movie \
    -no-feature-pdf -no-feature-printer -no-feature-systemtrayicon \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CXX_FLAGS="-ffunction-sections -fdata-sections" \
    -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections" >&2
}

build_qt() {
  cd "$work/build"
  cmake --build . --parallel "$(nproc)" >&2
  cmake --install . >&2
}

log "fetching Debian's qt6-base $host_version"
fetch_source
patch_source
log "configuring"
configure_qt
log "building (about half an hour on two cores)"
build_qt
{
  echo "qt6-base $host_version, static, for x86_64-w64-mingw32"
  echo "built in $((SECONDS - started)) s"
  du -sh "$work" | awk '{print "work folder " $1}'
  du -sh "$prefix" | awk '{print "installed " $1}'
} >"$prefix/.complete"
cat "$prefix/.complete" >&2
rm -rf "$work"
echo "$prefix"
