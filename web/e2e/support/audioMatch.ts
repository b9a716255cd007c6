// Whether a recording carries a given sound: both are decoded by ffmpeg to 16 kHz mono, reduced to
// loudness envelopes, and the sound's envelope is slid along the recording's for the lag where
// they correlate best. Envelopes survive the codecs, the resampling and a peer link's jitter
// buffer, which a waveform's fine structure does not.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const envelopeRate = 50; // frames a second (20 ms each)
const sampleRate = 16000;

// The audio of a media file (or its bytes) as 16 kHz mono samples.
export function decodeAudio(file: string | Buffer): Float32Array {
  let path = file as string;
  let folder: string | undefined;
  if (Buffer.isBuffer(file)) {
    folder = mkdtempSync(join(tmpdir(), 'brivana-audio-'));
    path = join(folder, 'input');
    writeFileSync(path, file);
  }
  try {
    const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', path, '-vn', '-ac', '1', '-ar', String(sampleRate), '-f', 'f32le', 'pipe:1'], {
      maxBuffer: 512 * 1024 * 1024,
    });
    return new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  } finally {
    if (folder) rmSync(folder, { recursive: true, force: true });
  }
}

// Loudness (RMS) per 20 ms frame.
export function envelope(samples: Float32Array): Float64Array {
  const frame = sampleRate / envelopeRate;
  const out = new Float64Array(Math.floor(samples.length / frame));
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let j = i * frame; j < (i + 1) * frame; j++) sum += samples[j]! * samples[j]!;
    out[i] = Math.sqrt(sum / frame);
  }
  return out;
}

// The frames [fromSec, toSec) of an envelope.
export function span(env: Float64Array, fromSec: number, toSec: number): Float64Array {
  return env.subarray(Math.max(0, Math.round(fromSec * envelopeRate)), Math.min(env.length, Math.round(toSec * envelopeRate)));
}

function pearson(a: Float64Array, b: Float64Array, offset: number, length: number): number {
  let ma = 0;
  let mb = 0;
  for (let i = 0; i < length; i++) {
    ma += a[offset + i]!;
    mb += b[i]!;
  }
  ma /= length;
  mb /= length;
  let ab = 0;
  let aa = 0;
  let bb = 0;
  for (let i = 0; i < length; i++) {
    const x = a[offset + i]! - ma;
    const y = b[i]! - mb;
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa === 0 || bb === 0 ? 0 : ab / Math.sqrt(aa * bb);
}

// The best correlation of the sound's envelope (its loud part) with any stretch of the recording's:
// near 1 where the recording carries the sound, low where it carries something else or silence.
export function bestMatch(recording: Float64Array, sound: Float64Array): number {
  const peak = Math.max(...sound);
  let first = sound.findIndex((v) => v > peak * 0.05);
  let last = sound.length - 1;
  while (last > first && sound[last]! <= peak * 0.05) last--;
  if (first < 0) first = 0;
  const core = sound.subarray(first, last + 1);
  let best = 0;
  for (let offset = 0; offset + core.length <= recording.length; offset++)
    best = Math.max(best, pearson(recording, core, offset, core.length));
  return best;
}

// The share of the envelope's energy that lies outside the given stretches (seconds from its start).
export function energyOutside(env: Float64Array, stretches: Array<[number, number]>): number {
  let total = 0;
  let outside = 0;
  env.forEach((v, i) => {
    const t = i / envelopeRate;
    total += v * v;
    if (!stretches.some(([from, to]) => t >= from && t < to)) outside += v * v;
  });
  return total === 0 ? 0 : outside / total;
}

// A spectrogram of the recording's audio, for a person to look at.
export function saveSpectrogram(file: string, png: string): void {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', file, '-lavfi', 'showspectrumpic=s=1280x480:legend=1', png]);
}
