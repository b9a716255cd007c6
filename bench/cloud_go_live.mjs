// Go Live to the first remote frame on the stage for the Decart and Simli engines, in Debian's
// Chromium on the browser tests' bundle: the kits talk to loopback fakes of the vendors'
// signalling and LiveKit is that bundle's double, whose remote video is a painted canvas (no
// media transport), so the figure is the studio's own path (capture, backend token, core, kit
// handshake, hand-over to the stage). Beside it, a bare page doing the same steps without the
// studio: the same capture, a token over HTTP and a signalling round trip on a loopback
// WebSocket, then the same painted stand-in of the remote video (a 320×180 canvas captured at
// 30 fps) shown in a video.
// Both stop at the stage video's first presented frame. Rounds alternate bare, Decart, Simli.
//   node bench/cloud_go_live.mjs [rounds]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveBundle } from './listening_process.mjs';
import { signInThroughPreferences } from '../web/e2e/support/signIn.mjs';
import { startDecartFake, startFakeBackend, startSimliFake } from '../web/e2e/support/vendorFakes.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const { WebSocketServer } = require('ws');
const root = new URL('..', import.meta.url).pathname;
const rounds = Number(process.argv[2] ?? '5');
const dist = join(root, 'web/dist-e2e');
execFileSync('npx', ['vite', 'build', '--mode', 'e2e', '--logLevel', 'error'], { cwd: join(root, 'web'), stdio: 'inherit' });

// The bare page loads the LiveKit stand-in's own painter.
const site = await serveBundle(dist, {
  '/bare.html': '<!doctype html><video autoplay muted playsinline></video>',
  '/paintedVideoTrack.js': readFileSync(join(root, 'web/e2e/doubles/paintedVideoTrack.js'), 'utf8'),
});
// The bare page's backend and signalling: a token over HTTP, and every message answered at once.
const tokens = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
  res.end(JSON.stringify({ token: 'bare' }));
}).listen(0, '127.0.0.1');
await new Promise((r) => tokens.on('listening', r));
const signalling = new WebSocketServer({ server: tokens });
signalling.on('connection', (ws) => ws.on('message', () => ws.send(JSON.stringify({ type: 'room_info', token: 'bare' }))));
const signallingUrl = `ws://127.0.0.1:${tokens.address().port}`;
const siteUrl = site.url.slice(0, -1);

const browser = await chromium.launch({
  executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
  args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required',
         '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync',
         '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'],
});

async function studioRun(flag) {
  const vendor = flag === 'decart' ? await startDecartFake() : await startSimliFake();
  const backend = await startFakeBackend({ [flag]: true }, { [flag]: vendor.fake });
  const urls = flag === 'decart' ? { decartRealtimeBaseUrl: vendor.fake.url } : { simliWsUrl: vendor.fake.url };
  const context = await browser.newContext({ viewport: { width: 1340, height: 840 } });
  try {
    await context.addInitScript(`window.brivanaKitTestUrls = ${JSON.stringify(urls)}`);
    const page = await context.newPage();
    await page.goto(siteUrl);
    await page.locator('[data-settings-loaded="true"]').waitFor();
    await signInThroughPreferences(page, { server: backend.url, email: 'fake@example.com' });
    return await page.evaluate(async () => {
      const nav = document.querySelector('nav[aria-label="Camera studio controls"]');
      const button = [...nav.querySelectorAll('button')].find((b) => b.textContent?.includes('Go Live'));
      const t0 = performance.now();
      button.click();
      for (;;) {
        const video = document.querySelector('video[data-feed="ai"]');
        if (video?.srcObject) return new Promise((resolve) => video.requestVideoFrameCallback(() => resolve(performance.now() - t0)));
        await new Promise((r) => setTimeout(r, 2));
      }
    });
  } finally {
    await context.close();
    await vendor.close();
    await backend.close();
  }
}

async function bareRun() {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(`${siteUrl}/bare.html`);
    return await page.evaluate(async (signallingUrl) => {
      const { paintedVideoTrack } = await import('/paintedVideoTrack.js');
      const t0 = performance.now();
      const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 }, audio: true });
      await (await fetch(`${signallingUrl.replace('ws:', 'http:')}/token`, { method: 'POST' })).json();
      const ws = new WebSocket(signallingUrl);
      await new Promise((r) => (ws.onopen = r));
      ws.send(JSON.stringify({ type: 'join' }));
      await new Promise((r) => (ws.onmessage = r));
      const video = document.querySelector('video');
      const painted = paintedVideoTrack();
      video.srcObject = new MediaStream([painted.track]);
      const shown = await new Promise((resolve) => video.requestVideoFrameCallback(() => resolve(performance.now() - t0)));
      painted.stop();
      ws.close();
      camera.getTracks().forEach((t) => t.stop());
      return shown;
    }, signallingUrl);
  } finally {
    await context.close();
  }
}

const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const spread = (xs, digits) => `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
try {
  // The browser's first capture and first page of each kind are slower: one round warms them.
  await bareRun();
  for (const flag of ['decart', 'simli']) await studioRun(flag);
  const bare = [];
  const studio = { decart: [], simli: [] };
  for (let i = 0; i < rounds; i++) {
    bare.push(await bareRun());
    for (const flag of ['decart', 'simli']) studio[flag].push(await studioRun(flag));
  }
  console.log(`bare: capture, token, signalling round trip, painted stand-in to its first frame: median ${spread(bare, 0)} ms over ${rounds}`);
  for (const flag of ['decart', 'simli']) {
    const ratios = studio[flag].map((ms, i) => ms / bare[i]);
    console.log(`${flag}: Go Live to first remote frame: median ${spread(studio[flag], 0)} ms, ratio ${spread(ratios, 2)}× the bare path beside it`);
  }
} finally {
  await browser.close();
  site.close();
  signalling.close();
  tokens.close();
}
