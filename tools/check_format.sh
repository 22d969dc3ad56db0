#!/usr/bin/env bash
# Checks that every C++ file follows .clang-format (the generated Unicode tables excepted).
#   tools/check_format.sh          report the files that differ, exit 1 if any
#   tools/check_format.sh --fix    reformat them in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^engine/core/unicode_tables\.cpp$')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run -Werror "${files[@]}"
