#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kalvero Konverter, builds it and runs one job:
#   tools/dev.sh example    build the program and convert examples/plan.csv
#   tools/dev.sh test       build with every test and run them
#   tools/dev.sh sanitize   build everything with clang, ASan+UBSan and warnings as errors and run
#                           the tests (window offscreen)
#   tools/dev.sh format     check that the C++ files follow .clang-format
#   tools/dev.sh tidy       run clang-tidy (.clang-tidy) over the engine, the command line and the window
#   tools/dev.sh package    build the Debian package, check it and test it installed (as root)
#   tools/dev.sh ledger     check that every variant of the speed ledger still applies (bench/ledger.py)
#   tools/dev.sh windows    cross-build the Windows program with mingw-w64 and a static Qt (built once
#                           by tools/build_qt_windows.sh into a cache), run its tests under Wine, pack
#                           the zip and the MSI, let the packed .exe alone convert examples/plan.csv
#                           (the same bytes as on Linux) and open its window on Xvfb, install, upgrade
#                           and remove the MSI under Wine, and test the signing (tools/windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(g++ cmake ninja-build python3 libgtest-dev qt6-base-dev qt6-translations-l10n libgl-dev
          fonts-dejavu-core clang-format clang-tidy ccache
          e2fsprogs dosfstools btrfs-progs acl)  # file-system images and access lists for the fault tests
# What the test job needs besides for the window on a real desktop: an X server, the window manager
# openbox, a hand on the keyboard, the accessibility bus with its Python client, a panel that
# reserves screen space with the tools that read the work area (x11-utils: xmessage, xprop, xwininfo),
# and the screen reader Orca with speech-dispatcher, whose speech goes to no sound device (libao's
# null output).
TEST_PACKAGES=(xvfb openbox xdotool dbus-daemon at-spi2-core python3-pyatspi x11-utils
               orca speech-dispatcher libao4)
# What the package job needs besides: dependencies computed from the binaries, and the validators.
PACKAGE_TOOLS=(dpkg-dev file desktop-file-utils appstream lintian)
# Only for the Windows job: the cross compiler, Wine to run what it builds, what the Qt build needs
# (Debian's source package, the host's Qt tools), for the window's smoke test an X server, a hand on
# its keyboard, screenshots and the fonts of the Wine prefix, and for the MSI msitools' wixl and
# msibuild, osslsigncode and openssl for the signing.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev qt6-base-dev-tools
                  xvfb xdotool x11-utils imagemagick fonts-liberation fonts-wine
                  wixl msitools osslsigncode openssl)
# Only for the sanitizer job: it builds with clang, whose warnings differ from GCC's.
SANITIZE_PACKAGES=(clang libclang-rt-14-dev)

install_packages() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Es fehlen Pakete. Bitte als root ausführen:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installiere: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null \
    || { apt-get update </dev/null && apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; }
}

job="${1:-example}"
# Every preset compiles through ccache (the hidden "ccache" preset of CMakePresets.json). The Qt for
# Windows (tools/build_qt_windows.sh, from the windows job) is built by a CMake run of its own, which
# takes the launcher from these variables.
export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
[ "$job" = test ] && PACKAGES+=("${TEST_PACKAGES[@]}")
[ "$job" = package ] && PACKAGES+=("${PACKAGE_TOOLS[@]}")
[ "$job" = windows ] && PACKAGES+=("${WINDOWS_PACKAGES[@]}")
[ "$job" = sanitize ] && PACKAGES+=("${SANITIZE_PACKAGES[@]}")
install_packages
case "$job" in
  example)
    cmake --preset release >/dev/null
    cmake --build --preset release
    echo
    echo "\$ build/release/kalvero-konverter examples/plan.csv"
    build/release/kalvero-konverter examples/plan.csv
    ;;
  test)
    cmake --preset test >/dev/null
    cmake --build --preset test
    ctest --preset test
    ;;
  sanitize)
    cmake --preset asan >/dev/null
    cmake --build --preset asan
    ctest --preset asan
    ;;
  format)
    bash tools/check_format.sh
    ;;
  tidy)
    # clang-tidy reads the compile commands of the test build.
    cmake --preset test >/dev/null
    git ls-files 'engine/*.cpp' 'app/*.cpp' 'window/*.cpp' | grep -v -e unicode_tables -e _windows -e /windows/ \
      | xargs clang-tidy -p build/test --quiet
    ;;
  ledger)
    python3 bench/ledger.py --dry-run
    ;;
  package)
    bash tools/test_package.sh
    ;;
  windows)
    bash tools/windows.sh
    ;;
  *)
    echo "Aufruf: tools/dev.sh [example|test|sanitize|format|tidy|ledger|package|windows]" >&2
    exit 2
    ;;
esac
