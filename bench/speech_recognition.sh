#!/usr/bin/env bash
# Speech recognition real-time factor on 2 cores: the host's recogniser beside PocketSphinx's own
# command line on the same recordings, the window test's sentence and a longer passage made here.
# $1: the native build folder.
set -euo pipefail
BUILD="${1:?native build folder}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

SHORT="$HERE/../web/e2e/fixtures/welcome-to-the-show.wav"
SHORT_TEXT="welcome to the show can you hear me"
LONG_TEXT="welcome to the show. today we talk about the weather and the news. \
it was a cold morning in the city and the trains were late again. \
people waited on the platform with coffee in their hands. \
the team at the studio worked on a new voice for the avatar. \
thank you for watching and see you next week."
LONG="$WORK/passage.wav"
espeak-ng -v en-us+f2 -s 160 -w "$WORK/raw.wav" "$LONG_TEXT"
sox "$WORK/raw.wav" -r 16000 -c 1 -b 16 "$LONG" pad 1 1.5
sox -n -r 16000 -c 1 -b 16 "$WORK/silence.wav" trim 0 0.5
long_words="$(tr -d '.' <<<"$LONG_TEXT" | tr -s ' ')"

echo "-- the host's recogniser (100 ms blocks, model loaded once)"
taskset -c 0,1 "$BUILD/bench/speech_rtf_bench" 3 "$SHORT" "$SHORT_TEXT" "$LONG" "$long_words"

echo "-- pocketsphinx_continuous -infile (best of 3; its model load, timed on 0.5 s of silence, taken off)"
best_seconds() {
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    taskset -c 0,1 pocketsphinx_continuous -infile "$1" -logfn /dev/null >"$WORK/heard.txt" 2>/dev/null
    end=$(date +%s%N)
    best=$(awk -v a="${best:-1e18}" -v b=$((end - start)) 'BEGIN { print (b < a ? b : a) }')
  done
  echo "$best"
}
load_ns=$(best_seconds "$WORK/silence.wav")
for f in "$SHORT" "$LONG"; do
  ns=$(best_seconds "$f")
  audio=$(soxi -D "$f")
  awk -v f="$f" -v ns="$ns" -v load="$load_ns" -v audio="$audio" -v heard="$(tr '\n' ' ' <"$WORK/heard.txt")" \
    'BEGIN { p = (ns - load) / 1e9; printf "%s: %.2f s of audio in %.3f s (%.3f s with its load), real-time factor %.3f\n  heard: %s\n", f, audio, p, ns / 1e9, p / audio, heard }'
done
