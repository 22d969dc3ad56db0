#!/usr/bin/env bash
# What the window costs a command-line run of the Windows program: the exe with the window and the
# exe without it convert examples/plan.csv under Wine in turns, RUNS times each, with one
# wineserver kept running (so that each run is the program's own start, not Wine's); prints the
# median of each and their ratio.
#   tools/windows_cli_cost.sh WITH_WINDOW.exe WITHOUT_WINDOW.exe [RUNS]
set -euo pipefail
with=$1 without=$2 runs=${3:-21}
root="$(cd "$(dirname "$0")/.." && pwd)"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wine-prefix}" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
for name in with without; do
  mkdir "$work/$name"
  cp "$root/config/Fach_Mapping.csv" "$root/config/GOS_Tutorien_Mapping.csv" "$root/examples/plan.csv" "$work/$name/"
done
cp "$with" "$work/with/kalvero-konverter.exe"
cp "$without" "$work/without/kalvero-konverter.exe"
"$wineserver" -p
"$wine" cmd /c exit 0   # Wine's own start, once, outside the measurement
python3 - "$wine" "$work" "$runs" <<'EOF'
import statistics, subprocess, sys, time
wine, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = {"with": [], "without": []}
for _ in range(runs):
    for name in ("without", "with"):
        started = time.perf_counter()
        subprocess.run([wine, "kalvero-konverter.exe", "plan.csv"], cwd=f"{work}/{name}", check=True,
                       stdout=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - started)
with_ms, without_ms = (statistics.median(times[n]) * 1000 for n in ("with", "without"))
print(f"without window: {without_ms:.0f} ms, with window: {with_ms:.0f} ms (median of {runs}); "
      f"ratio {with_ms / without_ms:.2f}")
EOF
