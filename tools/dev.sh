#!/usr/bin/env bash
# Sets up a Debian 12 machine for Kalvero Konverter, builds it and runs one job:
#   tools/dev.sh example    build the program and convert examples/plan.csv
#   tools/dev.sh test       build with every test and run them
#   tools/dev.sh sanitize   build everything with ASan+UBSan and run the tests (window offscreen)
#   tools/dev.sh format     check that the C++ files follow .clang-format
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(g++ cmake ninja-build python3 libgtest-dev qt6-base-dev qt6-translations-l10n libgl-dev
          fonts-dejavu-core clang-format)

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
  *)
    echo "Aufruf: tools/dev.sh [example|test|sanitize|format]" >&2
    exit 2
    ;;
esac
