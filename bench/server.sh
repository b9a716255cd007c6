#!/usr/bin/env bash
# Studio backend figures: signalling relay next to a bare Beast WebSocket echo, and speech synthesis
# next to the espeak-ng command line. Usage: bench/server.sh BUILD_DIR (e.g. build/native)
set -euo pipefail
BUILD="${1:?usage: bench/server.sh BUILD_DIR}"
BENCH="$BUILD/server/brivana-server-bench"
if [ ! -x "$BENCH" ]; then
  echo "server bench: $BENCH not built; skipping" >&2
  exit 0
fi
"$BENCH" --rooms "${BRIVANA_BENCH_ROOMS:-200}" --seconds "${BRIVANA_BENCH_SECONDS:-3}" --runs "${BRIVANA_BENCH_RUNS:-20}"
echo
"$BUILD/server/brivana-availability-bench"
