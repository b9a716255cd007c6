#!/usr/bin/env bash
# Reference worker figures on two cores: time per picture of each mode at 320 and 640 pixels wide (WebP in,
# processing, WebP out) next to the bare WebP decode and encode, the stream's round trip on loopback, and the
# WebRTC frame rate on loopback next to the same call without processing, and the peak memory of an avatar upload
# refused for its size beside an accepted one. Usage: bench/worker.sh BUILD_DIR (e.g. build/native)
set -euo pipefail
BUILD="${1:?usage: bench/worker.sh BUILD_DIR}"
BENCH="$BUILD/worker/brivana-worker-bench"
if [ ! -x "$BENCH" ]; then
  echo "worker bench: $BENCH not built; skipping" >&2
  exit 0
fi
# Three runs show the spread on a shared machine.
for run in 1 2 3; do
  echo "-- run $run"
  taskset -c 0,1 "$BENCH" "${BRIVANA_BENCH_PICTURES:-100}"
done
echo "-- peak memory of an avatar upload"
"$BUILD/worker/brivana-worker-picture-bench"
echo "-- the stream as the studio drives it, from Debian's Chromium on the same two cores"
taskset -c 0,1 node "$(dirname "${BASH_SOURCE[0]}")/worker_stream.mjs" "$BUILD" "${BRIVANA_BENCH_PICTURES:-100}"
