#!/usr/bin/env bash
# Compile time of the studio core: a clean build of brivana_core with -j2 on 2 cores, in a fresh
# folder, as wall and CPU seconds (CPU is the figure to compare on a shared machine), then the
# slowest units from ninja's log. Usage: bench/core_build_time.sh [BUILD_DIR] (the folder is not
# used: the build is always clean). BRIVANA_BENCH_BUILDS=N repeats it N times.
set -euo pipefail
SOURCE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PIN=()
command -v taskset >/dev/null && PIN=(taskset -c 0,1)
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
for run in $(seq "${BRIVANA_BENCH_BUILDS:-1}"); do
  rm -rf "$WORK/build"
  cmake -S "$SOURCE" -B "$WORK/build" -G Ninja >/dev/null
  TIMEFORMAT="run $run: wall %R s, cpu %U s user + %S s sys"
  time "${PIN[@]}" cmake --build "$WORK/build" -j 2 --target brivana_core >/dev/null
done
echo "slowest units of the last run (ms, wall, under the machine's load):"
awk 'NR > 1 && $4 ~ /\.o$|\.gch$/ { printf "%8d %s\n", $2 - $1, $4 }' "$WORK/build/.ninja_log" |
  sort -rn | head -8 | sed 's#core/CMakeFiles/brivana_core.dir/##'
