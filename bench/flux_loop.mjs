// The cloud engine's Flux frame loop against a loopback fake of fal's realtime service that
// answers every request after 50 ms with a 512×512 JPEG: the requests answered a second, the
// stage's frames a second and the telemetry the studio shows, beside a bare loop in the same page
// (the same pump, one request in flight, the same 512×512 JPEG, JSON instead of msgpack, no kit,
// no core, no painting). A loop of one request at a time pumped every 250 ms can reach at most 4
// a second.
//   node bench/flux_loop.mjs chromium|HOST_EXE [seconds] [runs]
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveBundle } from './listening_process.mjs';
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

// fal's fixed address, pointed at the fake.
const REDIRECT = `(() => {
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url, protocols) { super(String(url).replace(/^wss:\\/\\/fal\\.run\\//, '${falUrl}/'), protocols); }
  };
})()`;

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

// Frames the stage presents and the telemetry shown, over the given time.
const SAMPLE = (ms) => `(async () => {
  const video = document.querySelector('video[data-feed="ai"]');
  let frames = 0;
  const count = () => { frames++; video.requestVideoFrameCallback(count); };
  video.requestVideoFrameCallback(count);
  const fps = [], latency = [];
  for (let t = 0; t < ${ms}; t += 250) {
    await new Promise((r) => setTimeout(r, 250));
    const { telemetry } = window.brivana.host.getViewModel();
    fps.push(telemetry.fps);
    latency.push(telemetry.latencyMs);
  }
  return { stageFps: frames * 1000 / ${ms}, fps, latency };
})()`;

// The bare loop: the camera's centre square into a 512×512 JPEG every 250 ms, one request in flight.
const BARE = (ms) => `(async () => {
  const stream = await navigator.mediaDevices.getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 } } });
  const video = document.createElement('video');
  video.muted = true; video.srcObject = stream; await video.play();
  const canvas = document.createElement('canvas'); canvas.width = canvas.height = 512;
  const ctx = canvas.getContext('2d');
  const ws = new WebSocket('${falUrl}/bare');
  await new Promise((r) => (ws.onopen = r));
  let inFlight = false, answers = 0;
  ws.onmessage = () => { inFlight = false; answers++; };
  const timer = setInterval(() => {
    if (inFlight || video.videoWidth === 0) return;
    const side = Math.min(video.videoWidth, video.videoHeight);
    ctx.drawImage(video, (video.videoWidth - side) / 2, (video.videoHeight - side) / 2, side, side, 0, 0, 512, 512);
    inFlight = true;
    ws.send(JSON.stringify({ prompt: 'bench', image_url: canvas.toDataURL('image/jpeg', 0.78) }));
  }, 250);
  // The stage's bare counterpart: a shown 1280×720 canvas copied onto every animation frame,
  // its 30 fps capture played in a video.
  const source = document.createElement('canvas'); source.width = 1280; source.height = 720;
  source.getContext('2d').drawImage(video, 0, 0, 1280, 720);
  const output = document.createElement('canvas'); output.width = 1280; output.height = 720;
  const out = output.getContext('2d');
  let painting = true;
  const paint = () => { if (!painting) return; out.drawImage(source, 0, 0); requestAnimationFrame(paint); };
  requestAnimationFrame(paint);
  const shown = document.createElement('video');
  shown.muted = true; shown.srcObject = output.captureStream(30);
  shown.style = 'position:fixed;left:0;top:0;width:640px;height:360px;z-index:99';
  document.body.appendChild(shown); await shown.play();
  let frames = 0;
  const count = () => { frames++; shown.requestVideoFrameCallback(count); };
  await new Promise((r) => setTimeout(r, 1000));
  const start = answers;
  shown.requestVideoFrameCallback(count);
  await new Promise((r) => setTimeout(r, ${ms}));
  const rate = (answers - start) * 1000 / ${ms};
  const stageFps = frames * 1000 / ${ms};
  painting = false; clearInterval(timer); ws.close(); stream.getTracks().forEach((t) => t.stop()); shown.remove();
  return { rate, stageFps };
})()`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => `${median(xs).toFixed(2)} (${Math.min(...xs).toFixed(2)}–${Math.max(...xs).toFixed(2)})`;

// One studio run: answers a second counted by the fake, with the stage's figures.
async function studioRun(run) {
  await run(REDIRECT);
  await run(SIGN_IN);
  await run(GO_LIVE);
  await sleep(1000);
  const before = answered;
  const t0 = Date.now();
  const sample = await run(SAMPLE(seconds * 1000));
  return { answersPerSecond: ((answered - before) * 1000) / (Date.now() - t0), ...sample };
}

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
    bare.push(await open((run) => run(BARE(seconds * 1000))));
  }
  const where = target === 'chromium' ? "Debian's Chromium" : 'the host';
  console.log(`Flux loop in ${where}, fake answering in ${ANSWER_MS} ms, ${runs} runs of ${seconds} s: median (min–max)`);
  console.log(`  studio: answers ${spread(studio.map((s) => s.answersPerSecond))} /s   stage ${spread(studio.map((s) => s.stageFps))} fps`);
  console.log(`          telemetry fps ${spread(studio.map((s) => median(s.fps)))}   latency ${spread(studio.map((s) => median(s.latency)))} ms`);
  console.log(`  bare loop: answers ${spread(bare.map((b) => b.rate))} /s   canvas copy stage ${spread(bare.map((b) => b.stageFps))} fps`);
} finally {
  backend.close();
  fal.close();
}
