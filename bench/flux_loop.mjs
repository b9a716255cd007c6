// The cloud engine's Flux frame loop against a loopback fake of fal's realtime service that
// answers every request after 50 ms with a 512×512 JPEG, beside a bare loop in the same page (the
// same pump, one request in flight, the same 512×512 JPEG, JSON instead of msgpack, no kit, no
// core; each answer decoded and drawn on a shown canvas, as the stage draws it). Counted in the
// page on both sides, not read from the studio's telemetry: answers received a second, generated
// pictures drawn a second (each decoded picture the first time it is drawn), and the stage's
// frames a second. A loop of one request at a time pumped every 250 ms can reach at most 4 a
// second.
//   node bench/flux_loop.mjs chromium|HOST_EXE [seconds] [runs]
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveBundle } from './listening_process.mjs';
import { arrivalCounter } from './page_arrivals.mjs';
import { FAKE_MEDIA, sleep, withWebView } from './webview_process.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { WebSocketServer } = require('ws');
const { encode } = require('@msgpack/msgpack');
const root = new URL('..', import.meta.url).pathname;
const [target = 'chromium', secondsArg = '8', runsArg = '3'] = process.argv.slice(2);
const seconds = Number(secondsArg);
const runs = Number(runsArg);
const ANSWER_MS = 50;
const MODEL = 'fal-ai/flux-2/klein/realtime';

const pictureFile = join(mkdtempSync(join(tmpdir(), 'brivana-flux-bench-')), 'answer.jpg');
execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=s=512x512', '-frames:v', '1', pictureFile]);
const picture = readFileSync(pictureFile);

// The studio backend's part: sign-in with the fal provider and a Flux model, and tokens.
const backend = createServer((req, res) => {
  res.setHeader('Access-Control-Allow-Origin', '*');
  res.setHeader('Access-Control-Allow-Headers', 'authorization, content-type');
  req.resume();
  req.on('end', () => {
    const path = req.url.split('?')[0];
    const json = (body) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(body));
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    if (path.startsWith('/api/auth/'))
      return json({ token: 'tok-bench', email: 'bench@example.com', providers: { fal: true }, falLiveModel: MODEL });
    if (path === '/api/fal/realtime-token') return json({ token: 'fal-jwt-bench' });
    if (path === '/health') return json({ ok: true });
    res.writeHead(404).end();
  });
}).listen(0, '127.0.0.1');

// fal's realtime service: every message answered after 50 ms, msgpack for msgpack, JSON for JSON.
let answered = 0;
const fal = new WebSocketServer({ host: '127.0.0.1', port: 0 });
fal.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => {
    setTimeout(() => {
      answered++;
      const images = [{ content: isBinary ? picture : picture.toString('base64'), content_type: 'image/jpeg' }];
      if (isBinary) ws.send(encode({ images }));
      else ws.send(JSON.stringify({ images }));
    }, ANSWER_MS);
  });
});
await Promise.all([new Promise((r) => backend.on('listening', r)), new Promise((r) => fal.on('listening', r))]);
const backendUrl = `http://127.0.0.1:${backend.address().port}`;
const falUrl = `ws://127.0.0.1:${fal.address().port}`;

// In the page before either side starts: fal's fixed address pointed at the fake, and what
// arrives counted.
const ARRIVALS = arrivalCounter({ from: 'wss://fal.run/', to: `${falUrl}/` });

const SIGN_IN = `(async () => {
  window.brivana.host.dispatch({ type: 'signIn', serverUrl: '${backendUrl}', email: 'bench@example.com',
    password: 'a long enough password', createAccount: false });
  while (!window.brivana.host.getViewModel().signedIn) await new Promise((r) => setTimeout(r, 20));
  return true;
})()`;

const GO_LIVE = `(async () => {
  const button = [...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
    .find((b) => b.textContent.includes('Go Live'));
  button.click();
  for (;;) {
    const v = document.querySelector('video[data-feed="ai"]');
    if (v && v.readyState >= 2 && window.brivana.host.getViewModel().telemetry.latencyMs > 0) return true;
    await new Promise((r) => setTimeout(r, 20));
  }
})()`;

// What arrived over the given time, with the stage's presented frames; and, for comparison, the
// frame rate and latency the studio's own telemetry shows meanwhile.
const SAMPLE = (ms) => `(async () => {
  const video = document.querySelector('video[data-feed="ai"]');
  let frames = 0;
  const count = () => { frames++; video.requestVideoFrameCallback(count); };
  video.requestVideoFrameCallback(count);
  const { answers, pictures } = window.benchArrivals;
  const t0 = performance.now();
  const fps = [], latency = [];
  for (let t = 0; t < ${ms}; t += 250) {
    await new Promise((r) => setTimeout(r, 250));
    const { telemetry } = window.brivana.host.getViewModel();
    fps.push(telemetry.fps);
    latency.push(telemetry.latencyMs);
  }
  const seconds = (performance.now() - t0) / 1000;
  return { answers: (window.benchArrivals.answers - answers) / seconds,
           pictures: (window.benchArrivals.pictures - pictures) / seconds,
           stageFps: frames / seconds, fps, latency };
})()`;

// The bare loop: the camera's centre square into a 512×512 JPEG every 250 ms, one request in
// flight; each answer decoded and drawn on a shown 1280×720 canvas, which every animation frame
// redraws with the latest picture (as the stage does) and whose 30 fps capture a video plays.
const BARE = (ms) => `(async () => {
  const stream = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 } } });
  const video = document.createElement('video');
  video.muted = true; video.srcObject = stream; await video.play();
  const canvas = document.createElement('canvas'); canvas.width = canvas.height = 512;
  const ctx = canvas.getContext('2d');
  const output = document.createElement('canvas'); output.width = 1280; output.height = 720;
  const out = output.getContext('2d');
  let latest = null;
  const ws = new WebSocket('${falUrl}/bare');
  await new Promise((r) => (ws.onopen = r));
  let inFlight = false;
  ws.onmessage = async (event) => {
    inFlight = false;
    const { images } = JSON.parse(event.data);
    const bytes = Uint8Array.from(atob(images[0].content), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: images[0].content_type }));
    latest?.close();
    latest = bitmap;
  };
  const timer = setInterval(() => {
    if (inFlight || video.videoWidth === 0) return;
    const side = Math.min(video.videoWidth, video.videoHeight);
    ctx.drawImage(video, (video.videoWidth - side) / 2, (video.videoHeight - side) / 2, side, side, 0, 0, 512, 512);
    inFlight = true;
    ws.send(JSON.stringify({ prompt: 'bench', image_url: canvas.toDataURL('image/jpeg', 0.78) }));
  }, 250);
  let painting = true;
  const paint = () => {
    if (!painting) return;
    if (latest) out.drawImage(latest, 280, 0, 720, 720);
    else out.drawImage(video, 0, 0, 1280, 720);
    requestAnimationFrame(paint);
  };
  requestAnimationFrame(paint);
  const shown = document.createElement('video');
  shown.muted = true; shown.srcObject = output.captureStream(30);
  shown.style = 'position:fixed;left:0;top:0;width:640px;height:360px;z-index:99';
  document.body.appendChild(shown); await shown.play();
  let frames = 0;
  const count = () => { frames++; shown.requestVideoFrameCallback(count); };
  await new Promise((r) => setTimeout(r, 1000));
  const { answers, pictures } = window.benchArrivals;
  const t0 = performance.now();
  shown.requestVideoFrameCallback(count);
  await new Promise((r) => setTimeout(r, ${ms}));
  const seconds = (performance.now() - t0) / 1000;
  const result = { answers: (window.benchArrivals.answers - answers) / seconds,
                   pictures: (window.benchArrivals.pictures - pictures) / seconds, stageFps: frames / seconds };
  painting = false; clearInterval(timer); ws.close(); stream.getTracks().forEach((t) => t.stop()); shown.remove();
  return result;
})()`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `${median(xs).toFixed(2)} (${Math.min(...xs).toFixed(2)}–${Math.max(...xs).toFixed(2)})`;

// One studio run, with the answers the fake sent beside those the page received.
async function studioRun(run) {
  await run(ARRIVALS);
  await run(SIGN_IN);
  await run(GO_LIVE);
  await sleep(1000);
  const before = answered;
  const t0 = Date.now();
  const sample = await run(SAMPLE(seconds * 1000));
  return { sentPerSecond: ((answered - before) * 1000) / (Date.now() - t0), ...sample };
}

const bareRun = async (run) => (await run(ARRIVALS), run(BARE(seconds * 1000)));

async function inChromium(body) {
  const { chromium } = require('playwright-core');
  const dist = join(root, 'web/dist');
  const site = await serveBundle(dist);
  const browser = await chromium.launch({
    executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
    args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required',
      '--disable-background-networking', '--no-first-run'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1340, height: 840 } });
    const page = await context.newPage();
    await page.goto(site.url);
    await page.locator('[data-settings-loaded="true"]').waitFor();
    const result = await body((expression) => page.evaluate(expression));
    await context.close();
    return result;
  } finally {
    await browser.close();
    site.close();
  }
}

const inHost = (body) =>
  withWebView(target, [], FAKE_MEDIA, async ({ run, until }) => {
    await until(`!!document.querySelector('[data-settings-loaded="true"]')`, 'the studio');
    await sleep(500);
    return body(run);
  });

const open = target === 'chromium' ? inChromium : inHost;
try {
  const studio = [];
  const bare = [];
  for (let i = 0; i < runs; i++) {
    studio.push(await open(studioRun));
    bare.push(await open(bareRun));
  }
  const where = target === 'chromium' ? "Debian's Chromium" : 'the host';
  const line = (label, key) => {
    const ratios = studio.map((s, i) => s[key] / bare[i][key]);
    console.log(`  ${label}: studio ${spread(studio.map((s) => s[key]))}, bare ${spread(bare.map((b) => b[key]))}, ratio ${spread(ratios)}×`);
  };
  console.log(`Flux loop in ${where}, fake answering in ${ANSWER_MS} ms, ${runs} alternated runs of ${seconds} s: median (min–max), counted in the page`);
  line('answers received a second', 'answers');
  line('generated pictures drawn a second', 'pictures');
  line('stage frames presented a second', 'stageFps');
  console.log(`  studio: answers the fake sent ${spread(studio.map((s) => s.sentPerSecond))} /s; its own telemetry meanwhile shows ${spread(studio.map((s) => median(s.fps)))} fps and ${spread(studio.map((s) => median(s.latency)))} ms`);
} finally {
  backend.close();
  fal.close();
}
