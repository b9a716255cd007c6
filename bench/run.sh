#!/usr/bin/env bash
# Prints the project's performance figures. $1: the native build folder.
set -euo pipefail
BUILD="${1:?native build folder}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

echo "== asset table decoding: the host's decoder beside libbrotlidec in-process on the same bytes"
"$BUILD/bench/asset_decode_bench" --benchmark_min_time=0.5 --benchmark_enable_random_interleaving=true

echo "== demo renderer beside a bare camera copy, shown and recorded in VP9 (Debian's Chromium in a window, 2 cores)"
(cd "$HERE/../web" && npx vite build --config vite.bench.config.ts --logLevel error)
taskset -c 0,1 node "$HERE/demo_frame.mjs" 3

# The native reference is the core at the wasm build's -O3, built only for this comparison.
cmake --build "$BUILD" --target core_dispatch_bench >/dev/null
echo "== core bookkeeping per demo frame, WebAssembly beside native (both optimised as Release)"
node "$HERE/core_dispatch.mjs" "$BUILD/bench/core_dispatch_bench" 3000 3

echo "== one look update through the core, WebAssembly beside native"
node "$HERE/core_dispatch.mjs" "$BUILD/bench/core_dispatch_bench" 3000 3 effects

echo "== an effect click to the first output frame showing it in the window, beside the next frame (2 cores)"
taskset -c 0,1 node "$HERE/effect_frame.mjs" "$BUILD/host/brivana" 5

echo "== sample blocks into the core (WebAssembly), beside a plain copy of the block and the block as JSON"
node "$HERE/sample_blocks.mjs" 20000 3

echo "== phrase capture per microphone block (WebAssembly), beside a plain copy of the block"
node "$HERE/phrase_capture.mjs" 20000 3

echo "== end of a spoken phrase to its converted audio playing (Chromium, reference backend, loopback vendor)"
node "$HERE/speech_to_speech.mjs" "$BUILD/server/brivana-server" 8

echo "== end of a spoken sentence to its re-spoken audio playing, offline recogniser and local speech (window, 2 cores)"
taskset -c 0,1 node "$HERE/avatar_voice.mjs" "$BUILD/host/brivana" "$BUILD/server/brivana-server" 4

echo "== peer room: join to the first remote frame on loopback, beside a bare two-peer page (headless Chromium)"
node "$HERE/peer_join.mjs" "$BUILD" 5

echo "== host start to first paint, beside a bare Qt web view on the same page"
node "$HERE/first_paint.mjs" "$BUILD/host/brivana" "$BUILD/bench/bare_webview" 5

echo "== memory while live, beside a bare Qt web view playing the same camera"
node "$HERE/live_memory.mjs" "$BUILD/host/brivana" "$BUILD/bench/bare_webview" 3

echo "== demo output in the window, beside a bare canvas copy of the camera: main thread and whole tree, fake and real-content cameras (2 cores)"
taskset -c 0,1 node "$HERE/demo_output.mjs" "$BUILD/host/brivana" 3 "$BUILD/bench/frame_kernel_bench"

echo "== Go Live to the first live frame in the window, beside a bare capture (2 cores)"
taskset -c 0,1 node "$HERE/go_live.mjs" "$BUILD/host/brivana" 3

echo "== GPU worker: peak memory of an avatar upload refused for its size, beside an accepted portrait"
"$BUILD/worker/brivana-worker-picture-bench"

echo "== GPU worker engine from the studio, counted in the page: answers, pictures drawn and round trip per mode, WebRTC stage frames, beside the camera (Debian Chromium, 2 cores)"
# Three runs show the spread on a shared machine.
for run in 1 2 3; do
  echo "-- run $run"
  taskset -c 0,1 node "$HERE/gpu_engine.mjs" "$BUILD" 8
done

echo "== Cloud engine's Eden stream: Go Live to the first generated frame, beside a bare WebRTC call through the same proxy and loopback fake of fal's bridge"
node "$HERE/eden_stream.mjs" "$BUILD/server/brivana-server" 5

echo "== Flux frame loop against a fake answering in 50 ms: answers received, pictures drawn and stage frames a second, counted in the page, beside a bare loop (2 cores)"
taskset -c 0,1 node "$HERE/flux_loop.mjs" chromium 8 3
taskset -c 0,1 node "$HERE/flux_loop.mjs" "$BUILD/host/brivana" 8 3

echo "== Studio Preview render at 720p against the clip's length, beside a bare canvas recording (2 cores)"
taskset -c 0,1 node "$HERE/preview_render.mjs" "$BUILD/host/brivana" "$BUILD/server/brivana-server" 3

for extra in "$HERE"/*.sh; do
  [ "$(basename "$extra")" = run.sh ] && continue
  # A clean build of the core takes minutes and measures the compiler, not the product: run it by hand.
  [ "$(basename "$extra")" = core_build_time.sh ] && continue
  echo "== $(basename "$extra" .sh)"
  bash "$extra" "$BUILD"
done

echo "== Decart and Simli: Go Live to the first remote frame against loopback vendor fakes and the LiveKit stand-in, beside a bare page doing the same steps (headless Chromium)"
node "$HERE/cloud_go_live.mjs" 5
