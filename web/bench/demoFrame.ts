// Browser probe for the demo renderer, driven by bench/demo_frame.mjs: one side at a time, the
// demo renderer or a bare copy of the camera onto a canvas, each shown on the page at the stage's
// size and its output stream taken (shown in a small video, and recorded on request with the
// studio's format). The driver reads CPU from /proc and counts what arrives.
import { DemoStageRenderer } from '../src/engines/demoStageRenderer';
import { CoreHost, loadStudioCore } from '../src/core/coreHost';

const WIDTH = 1280;
const HEIGHT = 720;
const FRAME_MS = 1000 / 30;
// The studio records in this format.
const RECORDING_TYPE = 'video/webm;codecs=vp9,opus';

interface Bench {
  show(side: 'bare' | 'demo'): Promise<void>;
  presentedFrames(): number;
  startRecording(): void;
  stopRecording(): Promise<string>;
  coreBookkeeping(): Promise<{ median: number; p95: number }>;
}

declare global {
  interface Window {
    bench: Bench;
  }
}

const percentile = (values: number[], p: number) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))] ?? 0;
const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

// Shown as the studio's stage shows its output.
function display(canvas: HTMLCanvasElement): void {
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:946px;height:532px';
  document.body.appendChild(canvas);
}

// The camera drawn as it is, 30 times a second, and captured as drawn.
function bareCopy(camera: MediaStream): MediaStream {
  const source = document.createElement('video');
  source.muted = true;
  source.srcObject = camera;
  void source.play();
  const canvas = document.createElement('canvas');
  canvas.width = WIDTH;
  canvas.height = HEIGHT;
  const ctx = canvas.getContext('2d')!;
  const output = canvas.captureStream(0);
  const track = output.getVideoTracks()[0] as CanvasCaptureMediaStreamTrack;
  camera.getAudioTracks().forEach((t) => output.addTrack(t.clone()));
  let last = -Infinity;
  const loop = (t: number) => {
    requestAnimationFrame(loop);
    if (t - last < FRAME_MS - 4 || source.readyState < 2) return;
    last = t;
    ctx.drawImage(source, 0, 0, WIDTH, HEIGHT);
    track.requestFrame();
  };
  requestAnimationFrame(loop);
  display(canvas);
  return output;
}

async function demoRenderer(camera: MediaStream): Promise<MediaStream> {
  const host = new CoreHost(await loadStudioCore(), () => {});
  const renderer = new DemoStageRenderer(
    { width: WIDTH, height: HEIGHT, frameRate: 30, unavailableText: 'no 2D canvas' },
    {
      cameraFilter: 'contrast(1.04) saturate(1.04)',
      cameraColour: host.colourProgram('contrast(1.04) saturate(1.04)'),
      tint: 'rgba(10, 132, 255, 0.04)',
      title: 'Demo Stage · Marcus',
      subtitle: 'Natural everyday real webcam portrait of an American man in a dark grey t-shirt',
      avatarUrl: '/personas/marcus.jpg',
      avatarBlob: null,
      avatarFilter: 'contrast(1.04) saturate(1.04)',
      avatarStroke: '#0A84FF',
    },
    () => {},
    host.createFrameLook(),
  );
  renderer.prepare();
  const output = renderer.start(camera);
  // Something shows and records the output: from now on each drawn frame is captured.
  renderer.outputWasTaken();
  display(renderer.canvas);
  return output;
}

let output: MediaStream | null = null;
let presented = 0;
let recorder: MediaRecorder | null = null;
const chunks: Blob[] = [];

window.bench = {
  async show(side) {
    const camera = await navigator.mediaDevices.getUserMedia({
      video: { width: WIDTH, height: HEIGHT, frameRate: 30 },
      audio: true,
    });
    output = side === 'bare' ? bareCopy(camera) : await demoRenderer(camera);
    // Frames arriving on the output stream, as a small preview presents them.
    const preview = document.createElement('video');
    preview.muted = true;
    preview.srcObject = output;
    preview.style.cssText = 'position:fixed;right:0;bottom:0;width:320px;height:180px';
    document.body.appendChild(preview);
    await preview.play();
    const count = (_: number, metadata: VideoFrameCallbackMetadata) => {
      presented = metadata.presentedFrames;
      preview.requestVideoFrameCallback(count);
    };
    preview.requestVideoFrameCallback(count);
  },
  presentedFrames: () => presented,
  startRecording() {
    recorder = new MediaRecorder(output!, { mimeType: RECORDING_TYPE });
    recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
    recorder.start(250);
  },
  async stopRecording() {
    await new Promise((r) => {
      recorder!.onstop = r;
      recorder!.stop();
    });
    const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return btoa(text);
  },
  // The core's bookkeeping per frame: a dispatch, synchronous by nature.
  async coreBookkeeping() {
    const host = new CoreHost(await loadStudioCore(), () => {});
    const times: number[] = [];
    for (let i = 0; i < 600; i++) {
      const t = await nextFrame();
      const start = performance.now();
      host.dispatch({ type: 'demoFrame', t });
      times.push(performance.now() - start);
    }
    return { median: percentile(times, 0.5), p95: percentile(times, 0.95) };
  },
};
