#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run_fuzz.sh [seconds-per-target, default 60] [target …]
# Two targets run at a time (one per core). Any crash, sanitizer report, leak, time-out or broken
# expectation makes the script fail; the input that caused it is kept under
# fuzz/corpus-work/artifacts/<target>/ and the target's log is printed.
# The targets are configured by the "fuzz" preset (CMakePresets.json) in build/fuzz.
# Environment: KALVERO_FUZZ_BUILD (another build folder), KALVERO_FUZZ_JOBS (targets at a time).
set -euo pipefail

seconds=${1:-60}
shift || true
case "$seconds" in
  ''|*[!0-9]*) echo "run_fuzz.sh: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${KALVERO_FUZZ_BUILD:-$(dirname "$here")/build/fuzz}
jobs=${KALVERO_FUZZ_JOBS:-2}
work=$here/corpus-work
all_targets=(fuzz_csv fuzz_header fuzz_fach_mapping fuzz_tutorien_config fuzz_conversion)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi

# clang with libFuzzer and the sanitizer runtimes (Debian 12: clang 14).
packages=(clang libclang-rt-14-dev cmake ninja-build)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] && command -v apt-get >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "run_fuzz.sh: missing packages, as root: apt-get install -y ${missing[*]}" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null ||
    { apt-get update </dev/null && apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; }
fi
for tool in clang clang++ cmake ninja; do
  command -v "$tool" >/dev/null || { echo "run_fuzz.sh: $tool is missing" >&2; exit 2; }
done

mkdir -p "$build"
cmake -S "$here/.." --preset fuzz -B "$build" >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 2; }
ninja -C "$build" "${targets[@]}" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 2; }
fuzz_bin=$build  # every executable lands in the build folder itself

mkdir -p "$work/logs"
run_target() {
  local target=$1
  local corpus=$work/$target artifacts=$work/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  # New inputs go to the working corpus; the committed seeds are read but never written.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzz_bin/$target" "$corpus" "$here/corpus/$target" \
      -dict="$here/winstupas.dict" -max_total_time="$seconds" -max_len=16384 -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
      >"$work/logs/$target.log" 2>&1
}

declare -A pid_of
status=0
report() {
  local target=$1 rc=$2
  local execs
  execs=$(grep -m1 'stat::number_of_executed_units' "$work/logs/$target.log" | awk '{print $2}' || true)
  if [ "$rc" -eq 0 ]; then
    echo "OK      $target: ${seconds} s, ${execs:-?} runs, corpus $(ls "$work/$target" | wc -l) files"
  else
    echo "FINDING $target (status $rc), log: $work/logs/$target.log"
    grep -E 'ERROR|FINDING|Test unit written|SUMMARY|runtime error' "$work/logs/$target.log" | head -20 || true
    status=1
  fi
}

running=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pid_of[$target]=$!
  running+=("$target")
  if [ "${#running[@]}" -ge "$jobs" ]; then
    first=${running[0]}
    rc=0; wait "${pid_of[$first]}" || rc=$?
    report "$first" "$rc"
    running=("${running[@]:1}")
  fi
done
for target in "${running[@]}"; do
  rc=0; wait "${pid_of[$target]}" || rc=$?
  report "$target" "$rc"
done

if [ "$status" -ne 0 ]; then
  echo "run_fuzz.sh: findings above; reproduce with $build/<target> <artifact>" >&2
fi
exit "$status"
