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

interface Layers {
  backdrop: HTMLCanvasElement;
  // The portrait at its drawn size with the style's filter and rounded corners.
  face: HTMLCanvasElement;
  // The lower lip and chin, cut out with soft edges, moved down as the jaw opens.
  jaw: HTMLCanvasElement;
  // The caption box for the number of words it was last drawn with.
  caption: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D; words: number; top: number };
}

// Everything that stays the same from frame to frame is drawn once: the blurred backdrop, the
// portrait with its filter, corners and scale, the jaw. A canvas filter, a clip path or a large
// scaled draw per frame costs the web engine far more than a plain copy.
function prepare(plan: PreviewPlan, portrait: ImageBitmap): Layers | null {
  const { width, height, look } = plan;
  const backdrop = layer(width, height);
  const fit = Math.min((width * 0.86) / portrait.width, (height * 0.92) / portrait.height);
  const faceW = Math.round(portrait.width * fit);
  const faceH = Math.round(portrait.height * fit);
  const face = layer(faceW, faceH);
  const jawW = Math.round(plan.mouthWidth * faceW * 2.6);
  const jawH = Math.round(faceH * 0.11);
  const jaw = layer(jawW, jawH);
  const caption = layer(width, 34 * 3 + 26);
  if (!backdrop || !face || !jaw || !caption) return null;

  const [, bctx] = backdrop;
  bctx.fillStyle = '#07080c';
  bctx.fillRect(0, 0, width, height);
  const cover = Math.max(width / portrait.width, height / portrait.height);
  bctx.filter = look.backdropFilter || 'none';
  bctx.drawImage(portrait, (width - portrait.width * cover) / 2, (height - portrait.height * cover) / 2, portrait.width * cover, portrait.height * cover);
  bctx.filter = 'none';

  const [, fctx] = face;
  fctx.beginPath();
  fctx.roundRect(0, 0, faceW, faceH, 20);
  fctx.clip();
  fctx.filter = look.portraitFilter || 'none';
  fctx.drawImage(portrait, 0, 0, faceW, faceH);
  fctx.filter = 'none';

  const [, jctx] = jaw;
  jctx.drawImage(face[0], plan.mouthX * faceW - jawW / 2, plan.mouthY * faceH, jawW, jawH, 0, 0, jawW, jawH);
  jctx.globalCompositeOperation = 'destination-in';
  // A soft-edged ellipse: a round gradient squeezed to the jaw's height.
  jctx.setTransform(1, 0, 0, jawH / jawW, 0, 0);
  const fade = jctx.createRadialGradient(jawW / 2, jawW / 2, 0, jawW / 2, jawW / 2, jawW / 2);
  fade.addColorStop(0.7, 'rgba(0, 0, 0, 1)');
  fade.addColorStop(1, 'rgba(0, 0, 0, 0)');
  jctx.fillStyle = fade;
  jctx.fillRect(0, 0, jawW, jawW);
  jctx.setTransform(1, 0, 0, 1, 0, 0);

  const [captionCanvas, cctx] = caption;
  return { backdrop: backdrop[0], face: face[0], jaw: jaw[0], caption: { canvas: captionCanvas, ctx: cctx, words: -1, top: 0 } };
}

// Redraws the caption box when another word shows; gives the box's height.
function drawCaption(plan: PreviewPlan, caption: Layers['caption'], words: number): number {
  const { ctx, canvas } = caption;
  if (caption.words === words) return caption.top;
  caption.words = words;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.font = CAPTION_FONT;
  const lines = wrapCaptionLines(ctx, plan.words.slice(0, words).join(' '), Math.min(1100, plan.width - 80));
  const boxW = Math.min(880, plan.width - 48);
  const boxH = 34 * lines.length + 26;
  const boxX = (plan.width - boxW) / 2;
  ctx.beginPath();
  ctx.roundRect(boxX + 0.5, 0.5, boxW - 1, boxH - 1, 14);
  ctx.fillStyle = 'rgba(8, 10, 14, 0.82)';
  ctx.fill();
  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.16)';
  ctx.stroke();
  ctx.fillStyle = '#F3F4F6';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  lines.forEach((text, i) => ctx.fillText(text, plan.width / 2, 28 + 34 * i));
  caption.top = boxH;
  return boxH;
}

function paintFrame(ctx: CanvasRenderingContext2D, plan: PreviewPlan, layers: Layers, frame: PreviewFrame, t: number): void {
  const { width, height, look } = plan;
  ctx.drawImage(layers.backdrop, 0, 0);

  // The head: centred, zoomed, drifted and tilted about the neck.
  const { face, jaw } = layers;
  const w = face.width * frame.zoom;
  const h = face.height * frame.zoom;
  const x = (width - w) / 2 + frame.driftX;
  const y = (height - h) / 2 + frame.driftY;
  ctx.save();
  ctx.translate(x + w / 2, y + h * 0.62);
  ctx.rotate((frame.tilt * Math.PI) / 180);
  ctx.translate(-(x + w / 2), -(y + h * 0.62));
  ctx.drawImage(face, x, y, w, h);

  // The mouth opens with the speech: a dark opening between the lips, the jaw below moved down.
  const mouthW = plan.mouthWidth * w;
  const open = frame.mouth * mouthW * 0.42;
  if (open > 0.6) {
    const cx = x + plan.mouthX * w;
    const cy = y + plan.mouthY * h;
    ctx.fillStyle = 'rgba(38, 10, 14, 0.92)';
    ctx.beginPath();
    ctx.ellipse(cx, cy + open * 0.3, (mouthW / 2) * (0.82 + 0.18 * frame.mouth), open / 2, 0, 0, Math.PI * 2);
    ctx.fill();
    const jawW = jaw.width * frame.zoom;
    ctx.drawImage(jaw, cx - jawW / 2, cy + open * 0.55, jawW, jaw.height * frame.zoom);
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
    const boxH = drawCaption(plan, layers.caption, frame.captionWords);
    const boxY = height - 82 - boxH;
    ctx.drawImage(layers.caption.canvas, 0, boxY);
    barsY = boxY - 22;
  }
  ctx.fillStyle = look.accent;
  const left = (width - BARS * 8) / 2;
  for (let k = 0; k < BARS; k++) {
    const barH = Math.max(6, Math.round(26 * frame.level * Math.abs(Math.sin(8 * t + 0.65 * k))));
    ctx.fillRect(left + k * 8, Math.round(barsY - barH / 2), 4, barH);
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
  // Every painted frame is taken as it is painted: capped at the frame rate, the capture drops
  // frames that come a little early, and the painter paints once per frame of the plan.
  const stream = canvas.captureStream();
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
    const step = () => {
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
    };
    const timer = setInterval(step, 1000 / plan.fps);
    const onFrame = () => {
      step();
      if (!finished) requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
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
