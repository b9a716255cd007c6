// Paints a Studio Preview clip from the core's plan over the portrait and records it with the
// speech as WebM. The plan holds every frame's level, mouth, head movement and caption length;
// only the geometry of drawing them is here. Recording runs in real time: MediaRecorder takes
// the canvas as it is painted and the speech as it plays.
import fixWebmDuration from 'fix-webm-duration';
import type { PreviewFailure, PreviewFrame, PreviewPlan } from '../core/protocol';

export type PreviewResult = { ok: true; blob: Blob } | { ok: false; failure: PreviewFailure };

const CAPTION_FONT = '600 24px -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';
const BARS = 18;

// At most three lines that fit `maxWidth` in the context's font; a word too long for a line
// stays on a line of its own.
export function wrapCaptionLines(ctx: CanvasRenderingContext2D, text: string, maxWidth: number): string[] {
  const lines: string[] = [];
  let line = '';
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const candidate = line ? `${line} ${word}` : word;
    if (line && ctx.measureText(candidate).width > maxWidth) {
      lines.push(line);
      line = word;
    } else {
      line = candidate;
    }
  }
  if (line) lines.push(line);
  return lines.slice(0, 3);
}

function layer(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] | null {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  return ctx ? [canvas, ctx] : null;
}

interface Speech {
  context: AudioContext;
  source: AudioBufferSourceNode;
  tracks: MediaStreamTrack[];
}

// The speech routed into the recording only, never to the speakers; none when it cannot be
// decoded or Web Audio is unavailable (the clip is then silent).
async function openSpeech(audio: Blob | null): Promise<Speech | null> {
  if (!audio) return null;
  let context: AudioContext | null = null;
  try {
    context = new AudioContext();
    const buffer = await context.decodeAudioData(await audio.arrayBuffer());
    const source = context.createBufferSource();
    source.buffer = buffer;
    const destination = context.createMediaStreamDestination();
    source.connect(destination);
    await context.resume().catch(() => undefined);
    return { context, source, tracks: destination.stream.getAudioTracks() };
  } catch {
    void context?.close().catch(() => undefined);
    return null;
  }
}

// Everything that stays the same from frame to frame, drawn once: the blurred backdrop and
// the portrait with its style's filter (a canvas filter costs far more than a copy).
function prepare(plan: PreviewPlan, portrait: ImageBitmap) {
  const { width, height, look } = plan;
  const backdrop = layer(width, height);
  const face = layer(portrait.width, portrait.height);
  if (!backdrop || !face) return null;
  const [, bctx] = backdrop;
  bctx.fillStyle = '#07080c';
  bctx.fillRect(0, 0, width, height);
  const cover = Math.max(width / portrait.width, height / portrait.height);
  bctx.filter = look.backdropFilter || 'none';
  bctx.drawImage(
    portrait,
    (width - portrait.width * cover) / 2,
    (height - portrait.height * cover) / 2,
    portrait.width * cover,
    portrait.height * cover,
  );
  bctx.filter = 'none';
  const [, fctx] = face;
  fctx.filter = look.portraitFilter || 'none';
  fctx.drawImage(portrait, 0, 0);
  return { backdrop: backdrop[0], face: face[0] };
}

function paintFrame(
  ctx: CanvasRenderingContext2D,
  plan: PreviewPlan,
  layers: { backdrop: HTMLCanvasElement; face: HTMLCanvasElement },
  frame: PreviewFrame,
  t: number,
): void {
  const { width, height, look } = plan;
  ctx.drawImage(layers.backdrop, 0, 0);

  // The head: fitted into 86 % × 92 % of the frame, zoomed, drifted and tilted.
  const face = layers.face;
  const fit = Math.min((width * 0.86) / face.width, (height * 0.92) / face.height) * frame.zoom;
  const w = face.width * fit;
  const h = face.height * fit;
  const x = (width - w) / 2 + frame.driftX;
  const y = (height - h) / 2 + frame.driftY;
  ctx.save();
  ctx.translate(x + w / 2, y + h * 0.62);
  ctx.rotate((frame.tilt * Math.PI) / 180);
  ctx.translate(-(x + w / 2), -(y + h * 0.62));
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, 20);
  ctx.clip();
  ctx.drawImage(face, x, y, w, h);

  // The mouth opens with the speech: a dark opening between the lips, and the lower lip and
  // chin moved down with the jaw.
  const mouthW = plan.mouthWidth * w;
  const open = frame.mouth * mouthW * 0.42;
  if (open > 0.6) {
    const cx = x + plan.mouthX * w;
    const cy = y + plan.mouthY * h;
    const jawW = mouthW * 2.6;
    const jawTop = cy;
    const jawH = h * 0.11;
    const sx = ((cx - jawW / 2 - x) / w) * face.width;
    const sy = ((jawTop - y) / h) * face.height;
    ctx.save();
    ctx.beginPath();
    ctx.ellipse(cx, jawTop + jawH / 2 + open / 2, jawW / 2, jawH / 2 + open / 2, 0, 0, Math.PI * 2);
    ctx.clip();
    ctx.drawImage(face, sx, sy, (jawW / w) * face.width, (jawH / h) * face.height, cx - jawW / 2, jawTop + open * 0.55, jawW, jawH);
    ctx.restore();
    ctx.fillStyle = 'rgba(38, 10, 14, 0.92)';
    ctx.beginPath();
    ctx.ellipse(cx, cy + open * 0.3, (mouthW / 2) * (0.82 + 0.18 * frame.mouth), open / 2, 0, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();

  if (look.tint) {
    ctx.fillStyle = look.tint;
    ctx.fillRect(0, 0, width, height);
  }
  if (look.letterbox) {
    ctx.fillStyle = '#000';
    const bar = Math.round(height * 0.07);
    ctx.fillRect(0, 0, width, bar);
    ctx.fillRect(0, height - bar, width, bar);
  }

  // Captions grow word by word; the level bars sit above them, or near the bottom without.
  let barsY = height - 54;
  if (frame.captionWords > 0 && plan.words.length > 0) {
    ctx.font = CAPTION_FONT;
    const lines = wrapCaptionLines(ctx, plan.words.slice(0, frame.captionWords).join(' '), Math.min(1100, width - 80));
    const boxW = Math.min(880, width - 48);
    const boxH = 34 * lines.length + 26;
    const boxX = (width - boxW) / 2;
    const boxY = height - 82 - boxH;
    ctx.beginPath();
    ctx.roundRect(boxX, boxY, boxW, boxH, 14);
    ctx.fillStyle = 'rgba(8, 10, 14, 0.82)';
    ctx.fill();
    ctx.lineWidth = 1;
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.16)';
    ctx.stroke();
    ctx.fillStyle = '#F3F4F6';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    lines.forEach((text, i) => ctx.fillText(text, width / 2, boxY + 28 + 34 * i));
    barsY = boxY - 22;
  }
  ctx.fillStyle = look.accent;
  const left = (width - BARS * 8) / 2;
  for (let k = 0; k < BARS; k++) {
    const barH = Math.max(6, Math.round(26 * frame.level * Math.abs(Math.sin(8 * t + 0.65 * k))));
    ctx.beginPath();
    ctx.roundRect(left + k * 8, barsY - barH / 2, 4, barH, 2);
    ctx.fill();
  }
}

export async function renderPreview(
  portraitFile: Blob | null,
  audio: Blob | null,
  plan: PreviewPlan,
  onProgress: (renderedMs: number) => void,
): Promise<PreviewResult> {
  let portrait: ImageBitmap;
  try {
    if (!portraitFile) throw new Error('no portrait');
    portrait = await createImageBitmap(portraitFile);
  } catch {
    return { ok: false, failure: 'portrait' };
  }
  const output = layer(plan.width, plan.height);
  const layers = output && prepare(plan, portrait);
  if (!output || !layers) return { ok: false, failure: 'canvas' };
  const [canvas, ctx] = output;

  const speech = await openSpeech(audio);
  const stream = canvas.captureStream(plan.fps);
  speech?.tracks.forEach((track) => stream.addTrack(track));
  const chunks: Blob[] = [];
  let recorder: MediaRecorder;
  try {
    recorder = new MediaRecorder(stream, { mimeType: plan.mimeType });
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) chunks.push(event.data);
    };
  } catch {
    stream.getTracks().forEach((track) => track.stop());
    void speech?.context.close().catch(() => undefined);
    return { ok: false, failure: 'recorder' };
  }

  const stopped = new Promise<void>((resolve) => (recorder.onstop = () => resolve()));
  paintFrame(ctx, plan, layers, plan.frames[0]!, 0);
  recorder.start(200);
  speech?.source.start();
  const startedAt = performance.now();

  // Animation frames paint; a timer keeps the clock going where they are held back (a hidden
  // window), so the clip keeps its length either way.
  await new Promise<void>((done) => {
    let painted = -1;
    let lastProgress = 0;
    let finished = false;
    const timer = setInterval(() => tick(), 1000 / plan.fps);
    const tick = () => {
      if (finished) return;
      const elapsed = performance.now() - startedAt;
      if (elapsed >= plan.durationMs) {
        finished = true;
        clearInterval(timer);
        done();
        return;
      }
      const index = Math.min(plan.frames.length - 1, Math.floor((elapsed / 1000) * plan.fps));
      if (index !== painted) {
        painted = index;
        paintFrame(ctx, plan, layers, plan.frames[index]!, elapsed / 1000);
      }
      if (elapsed - lastProgress >= 250) {
        lastProgress = elapsed;
        onProgress(elapsed);
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });

  try {
    speech?.source.stop();
  } catch {
    // it had ended already
  }
  recorder.stop();
  await stopped;
  stream.getTracks().forEach((track) => track.stop());
  void speech?.context.close().catch(() => undefined);
  portrait.close();
  const webm = new Blob(chunks, { type: 'video/webm' });
  // MediaRecorder leaves the duration out, so players could not show the length or seek.
  const blob = await fixWebmDuration(webm, plan.durationMs, { logger: false }).catch(() => webm);
  return { ok: true, blob };
}
