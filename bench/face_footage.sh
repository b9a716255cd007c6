#!/usr/bin/env bash
# Real-content camera footage for the benchmarks: a persona portrait as a face that sways, turns
# and comes nearer, over another portrait panning slowly behind it, with sensor-like noise on
# every frame. A flat test pattern costs an encoder a fraction of what such footage does.
# Made once with ffmpeg and cached; prints the Y4M's path, for
#   --use-file-for-fake-video-capture=<path>   (Chromium loops it)
# Usage: bench/face_footage.sh [OUT_DIR]   (default: build/bench-footage)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT_DIR="${1:-$ROOT/build/bench-footage}"
OUT="$OUT_DIR/face-1280x720-30fps.y4m"
SECONDS_LONG=6
if [ ! -s "$OUT" ] || [ "$OUT" -ot "${BASH_SOURCE[0]}" ]; then
  mkdir -p "$OUT_DIR"
  ffmpeg -v error -y \
    -loop 1 -framerate 30 -i "$ROOT/assets/personas/marcus.jpg" \
    -loop 1 -framerate 30 -i "$ROOT/assets/personas/elena.jpg" \
    -filter_complex "
      [0:v]scale=1600:1600,boxblur=8,crop=1280:720:x='160+140*sin(2*PI*t/$SECONDS_LONG)':y=300[back];
      [1:v]scale=w='560+40*sin(2*PI*t/3)':h=-2:eval=frame,
           rotate='0.06*sin(2*PI*t/2.5)':c=none:ow=rotw(0.1):oh=roth(0.1)[face];
      [back][face]overlay=x='360+70*sin(2*PI*t/3)':y='70+25*sin(2*PI*t/2)':eval=frame,
      noise=alls=12:allf=t+u,format=yuv420p" \
    -t "$SECONDS_LONG" -r 30 "$OUT.part.y4m"
  mv "$OUT.part.y4m" "$OUT"
fi
echo "$OUT"
