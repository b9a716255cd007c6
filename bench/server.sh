#!/usr/bin/env bash
# Studio backend figures: signalling relay next to a bare Beast WebSocket echo on as many threads (and at
# 1000 rooms with 2 KB offers, as ratios over runs), speech synthesis next to the espeak-ng command line, and
# signed-in requests under strain (sign-ins, idle sockets, hanging vendor calls, slow clients) beside a quiet
# server, and the memory a 40 MiB talking-video request takes next to its body.
# Usage: bench/server.sh BUILD_DIR (e.g. build/native). The server runs on 2 cores (BRIVANA_BENCH_SERVER_CORES,
# default 0,1) and its relay load client on 2 others (BRIVANA_BENCH_CLIENT_CORES, default 2,3), so the client
# neither takes the server's CPU nor is counted in it.
set -euo pipefail
BUILD="${1:?usage: bench/server.sh BUILD_DIR}"
BENCH="$BUILD/server/brivana-server-bench"
if [ ! -x "$BENCH" ]; then
  echo "server bench: $BENCH not built; skipping" >&2
  exit 0
fi
SERVER_CORES="${BRIVANA_BENCH_SERVER_CORES:-0,1}"
CLIENT_CORES="${BRIVANA_BENCH_CLIENT_CORES:-2,3}"
PIN=()
command -v taskset >/dev/null && PIN=(taskset -c "$SERVER_CORES")
# The paced comparison offers both servers a share of what the relay carried saturated.
"${PIN[@]}" "$BENCH" --rooms "${BRIVANA_BENCH_ROOMS:-200}" --seconds "${BRIVANA_BENCH_SECONDS:-3}" --runs "${BRIVANA_BENCH_RUNS:-20}" \
  --relay-runs "${BRIVANA_BENCH_RELAY_RUNS:-3}" --load-share "${BRIVANA_BENCH_LOAD_SHARE:-0.5}" --client-cores "$CLIENT_CORES"
echo
"${PIN[@]}" "$BUILD/server/brivana-availability-bench"
echo
echo "talking-video request: the backend's peak memory over its resting size, beside the body"
node "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/talking_video_memory.mjs" "$BUILD/server/brivana-server" 3
