// The GPU worker engine as the studio runs it, in Debian's Chromium against the reference worker
// on loopback, handed out by the reference backend. Counted in the page, not read from the
// studio's own telemetry: in each mode of the picture stream, the worker's answers received a
// second, the pictures drawn a second and each answer's round trip (from the binary message sent
// to the message that answers it on the socket); over WebRTC, the frames the stage presents
// a second. Each beside the frames a second of the camera they are made from, played bare in the
// same page. The camera shows a face (a persona portrait, as a Y4M file) so that the worker does
// its real work.
//   node bench/gpu_engine.mjs BUILD_DIR [seconds]
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveBundle, startBackend, startWorker } from './listening_process.mjs';
import { arrivalCounter } from './page_arrivals.mjs';
import { signInThroughPreferences } from '../web/e2e/support/signIn.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const root = new URL('..', import.meta.url).pathname;
const [build = join(root, 'build/native'), secondsArg = '8'] = process.argv.slice(2);
const seconds = Number(secondsArg);
const dist = join(root, 'web/dist');

const children = [];
async function workerWith(args) {
  const started = await startWorker(join(build, 'worker/brivana-worker'), args);
  children.push(started);
  return started;
}
const backendFor = async (worker) => {
  const backend = await startBackend(join(build, 'server/brivana-server'), { gpuWorkerUrl: worker.url, gpuWorkerToken: worker.token });
  children.push(backend);
  return backend.url;
};

const site = await serveBundle(dist);
const siteUrl = site.url;

const faceCamera = join(mkdtempSync(join(tmpdir(), 'brivana-face-')), 'face.y4m');
execFileSync('ffmpeg', ['-v', 'error', '-loop', '1', '-i', join(root, 'assets/personas/marcus.jpg'), '-frames:v', '30',
  '-vf', 'scale=720:720,pad=1280:720:280:0:color=0x556677', '-r', '30', '-pix_fmt', 'yuv420p', faceCamera]);

const browser = await chromium.launch({
  executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
  args: [
    '--use-fake-device-for-media-stream',
    `--use-file-for-fake-video-capture=${faceCamera}`,
    '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
    '--allow-loopback-in-peer-connection',
    '--disable-features=WebRtcHideLocalIpsWithMdns',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
  ],
});

let accounts = 0;
// A signed-in studio, live on the worker behind this backend.
async function liveStudio(backendUrl) {
  const context = await browser.newContext({ viewport: { width: 1340, height: 840 } });
  await context.addInitScript({ content: arrivalCounter() });
  const page = await context.newPage();
  await page.goto(siteUrl);
  await page.locator('[data-settings-loaded="true"]').waitFor();
  await signInThroughPreferences(page, { server: backendUrl, email: `bench-${++accounts}@example.com`, createAccount: true });
  await page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();
  await page.getByText(/^1080p GPU WebRTC connected on/).first().waitFor({ timeout: 30_000 });
  return { context, page };
}

// What arrives for the given time, after a second to settle: the worker's binary answers and the
// pictures drawn, with their round trips, and the frames the stage's video presents.
function sampleArrivals(page, ms) {
  return page.evaluate(async (ms) => {
    await new Promise((r) => setTimeout(r, 1000));
    const arrivals = window.benchArrivals;
    const stage = document.querySelector('.stage-frame [data-feed="ai"]');
    let first = null;
    let last = null;
    const count = (now, metadata) => {
      first ??= metadata.presentedFrames;
      last = metadata.presentedFrames;
      stage.requestVideoFrameCallback(count);
    };
    if (stage instanceof HTMLVideoElement) stage.requestVideoFrameCallback(count);
    const { binaryAnswers, pictures } = arrivals;
    const trips = arrivals.roundTrips.length;
    const t0 = performance.now();
    await new Promise((r) => setTimeout(r, ms));
    const seconds = (performance.now() - t0) / 1000;
    return {
      answers: (arrivals.binaryAnswers - binaryAnswers) / seconds,
      pictures: (arrivals.pictures - pictures) / seconds,
      roundTrips: arrivals.roundTrips.slice(trips),
      stageFps: first === null ? 0 : (last - first) / seconds,
    };
  }, ms);
}

// Frames the camera itself delivers a second, counted on a plain video element in the same page.
function cameraFrameRate(page, ms) {
  return page.evaluate(async (ms) => {
    const stream = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 60 } } });
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = stream;
    document.body.appendChild(video);
    await video.play();
    let frames = 0;
    const count = () => {
      frames++;
      video.requestVideoFrameCallback(count);
    };
    video.requestVideoFrameCallback(count);
    await new Promise((r) => setTimeout(r, ms));
    stream.getTracks().forEach((t) => t.stop());
    video.remove();
    return (frames * 1000) / ms;
  }, ms);
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * q))];
};
const figures = (xs, unit) =>
  xs.length ? `median ${quantile(xs, 0.5).toFixed(1)} ${unit}, p95 ${quantile(xs, 0.95).toFixed(1)} ${unit}` : 'none measured';

try {
  const bare = await (await browser.newContext()).newPage();
  await bare.goto(siteUrl);
  const cameraFps = await cameraFrameRate(bare, seconds * 1000);
  await bare.context().close();
  console.log(`bare camera, same constraints: ${cameraFps.toFixed(1)} fps`);
  const streamWorker = await workerWith([]);
  const streamStudio = await liveStudio(await backendFor(streamWorker));
  for (const [mode, label] of [
    ['liveportrait', 'Full Avatar, 320 px'],
    ['faceswap_hd', 'HD Face Swap, 640 px'],
  ]) {
    await streamStudio.page.evaluate((mode) => window.brivana.host.dispatch({ type: 'changeGpuAvatarMode', mode }), mode);
    const got = await sampleArrivals(streamStudio.page, seconds * 1000);
    console.log(
      `picture stream ${label.padEnd(21)} answers received ${got.answers.toFixed(2)}/s, pictures drawn ${got.pictures.toFixed(2)}/s ` +
        `(${(got.pictures / cameraFps).toFixed(3)}× the camera's frames), round trip ${figures(got.roundTrips, 'ms')}`,
    );
  }
  await streamStudio.context.close();

  const peerWorker = await workerWith(['--webrtc']);
  const peerStudio = await liveStudio(await backendFor(peerWorker));
  const got = await sampleArrivals(peerStudio.page, seconds * 1000);
  console.log(`WebRTC, Full Avatar           stage frames presented ${got.stageFps.toFixed(1)} fps (${(got.stageFps / cameraFps).toFixed(2)}× the camera's)`);
  await peerStudio.context.close();
} finally {
  await browser.close();
  site.close();
  for (const child of children) child.stop();
}
