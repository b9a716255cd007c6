#!/usr/bin/env bash
# Studio backend figures: signalling relay next to a bare Beast WebSocket echo on as many threads (and at
# 1000 rooms with 2 KB offers, as ratios over runs), speech synthesis next to the espeak-ng command line, and
# signed-in requests under strain (sign-ins, idle sockets, hanging vendor calls, slow clients) beside a quiet
# server, and the memory a 40 MiB talking-video request takes next to its body.
# Usage: bench/server.sh BUILD_DIR (e.g. build/native). Runs on 2 cores, server and load client together.
set -euo pipefail
BUILD="${1:?usage: bench/server.sh BUILD_DIR}"
BENCH="$BUILD/server/brivana-server-bench"
if [ ! -x "$BENCH" ]; then
  echo "server bench: $BENCH not built; skipping" >&2
  exit 0
fi
PIN=()
command -v taskset >/dev/null && PIN=(taskset -c 0,1)
"${PIN[@]}" "$BENCH" --rooms "${BRIVANA_BENCH_ROOMS:-200}" --seconds "${BRIVANA_BENCH_SECONDS:-3}" --runs "${BRIVANA_BENCH_RUNS:-20}" \
  --relay-runs "${BRIVANA_BENCH_RELAY_RUNS:-3}" --room-rate "${BRIVANA_BENCH_ROOM_RATE:-2}"
echo
"${PIN[@]}" "$BUILD/server/brivana-availability-bench"
echo
echo "talking-video request: the backend's peak memory over its resting size, beside the body"
node "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/talking_video_memory.mjs" "$BUILD/server/brivana-server" 3
