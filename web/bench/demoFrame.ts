// Browser probe for the demo renderer: main-thread time per frame against a bare canvas copy
// of the same camera frame, the core's per-frame bookkeeping, and the frame rate of the
// output stream with and without a recorder. Results land in window.benchResult.
import { DemoStageRenderer } from '../src/engines/demoStageRenderer';
import { CoreHost, loadStudioCore } from '../src/core/coreHost';

declare global {
  interface Window {
    benchResult?: unknown;
    benchError?: string;
  }
}

const FRAMES = 600;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}
function p95(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length * 0.95)] ?? 0;
}
const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

async function timeFrames(draw: (t: number) => void): Promise<{ median: number; p95: number }> {
  const times: number[] = [];
  for (let i = 0; i < FRAMES; i++) {
    const t = await nextFrame();
    const start = performance.now();
    draw(t);
    times.push(performance.now() - start);
  }
  return { median: median(times), p95: p95(times) };
}

async function outputFps(stream: MediaStream, seconds: number): Promise<number> {
  const video = document.createElement('video');
  video.muted = true;
  video.srcObject = stream;
  await video.play();
  let frames = 0;
  const count = () => {
    frames++;
    video.requestVideoFrameCallback(count);
  };
  video.requestVideoFrameCallback(count);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  video.pause();
  return frames / seconds;
}

async function run() {
  const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 }, audio: true });
  const video = document.createElement('video');
  video.muted = true;
  video.srcObject = camera;
  await video.play();
  while (video.readyState < 2) await nextFrame();

  // Baseline: only the camera frame into a 1280×720 canvas.
  const canvas = document.createElement('canvas');
  canvas.width = 1280;
  canvas.height = 720;
  const ctx = canvas.getContext('2d')!;
  const baseline = await timeFrames(() => ctx.drawImage(video, 0, 0, 1280, 720));

  const host = new CoreHost(await loadStudioCore(), () => {});
  const renderer = new DemoStageRenderer(
    { width: 1280, height: 720, frameRate: 30, unavailableText: 'no 2D canvas' },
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
  // Time the renderer's own loop: wrap its draw on this instance.
  const drawTimes: number[] = [];
  const draw = renderer.draw.bind(renderer);
  renderer.draw = (t: number) => {
    const start = performance.now();
    const drawn = draw(t);
    drawTimes.push(performance.now() - start);
    return drawn;
  };
  renderer.start(camera);
  while (drawTimes.length < FRAMES) await nextFrame();
  renderer.stop();
  renderer.draw = draw;
  const demo = { median: median(drawTimes), p95: p95(drawTimes) };

  const core = await timeFrames((t) => host.dispatch({ type: 'demoFrame', t }));

  const output = renderer.start(camera);
  const fpsPlain = await outputFps(output, 10);
  const recorder = new MediaRecorder(output, { mimeType: 'video/webm' });
  recorder.start(250);
  const fpsRecording = await outputFps(output, 10);
  recorder.stop();
  renderer.stop();
  window.benchResult = { baseline, demo, core, fpsPlain, fpsRecording };
}

run().catch((e: unknown) => {
  window.benchError = String(e);
});
