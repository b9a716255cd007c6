// Peer room latency on loopback: from the second studio's "Connect Private Room" to the first
// frame of the first studio's live output in its Call tab, both live on the demo engine and
// signalled through the real backend; beside a bare page pair that does the same signalling
// (join, offer on peer-joined, answer, candidates) with the fake camera sent as it is. Each run
// uses fresh pages and a room of its own.
//   node bench/peer_join.mjs BUILD_DIR [runs]   (after ./studio build: web/dist and the server)
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join } from 'node:path';
import { createRequire } from 'node:module';
import { printSideBySide } from './webview_process.mjs';
import { startBackend } from './listening_process.mjs';

const [buildArg, runsArg] = process.argv.slice(2);
const build = buildArg ?? 'build/native';
const runs = Number(runsArg ?? 5);
const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const dist = new URL('../web/dist/', import.meta.url).pathname;

// The bare pair's page: getUserMedia, one WebSocket and one RTCPeerConnection, nothing else.
const BARE_PAGE = `<!doctype html><meta charset="utf-8"><body><script>
window.bareJoin = async (wsUrl, roomId, measure) => {
  const local = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 }, audio: true });
  const t0 = performance.now();
  const ws = new WebSocket(wsUrl);
  const send = (m) => ws.send(JSON.stringify({ ...m, roomId }));
  let pc = null;
  const setup = () => {
    pc = new RTCPeerConnection({ iceServers: [{ urls: 'stun:stun.l.google.com:19302' }, { urls: 'stun:stun1.l.google.com:19302' }] });
    local.getTracks().forEach((t) => pc.addTrack(t, local));
    pc.onicecandidate = (e) => e.candidate && send({ type: 'ice', candidate: e.candidate.toJSON() });
    pc.ontrack = (e) => {
      const video = document.querySelector('video') || document.body.appendChild(document.createElement('video'));
      video.autoplay = true; video.playsInline = true; video.srcObject = e.streams[0];
      if (measure) video.requestVideoFrameCallback(() => (window.bareFirstFrame = performance.now() - t0));
    };
  };
  ws.onopen = () => send({ type: 'join' });
  return new Promise((resolve) => {
    ws.onmessage = async ({ data }) => {
      const m = JSON.parse(data);
      if (m.type === 'joined') resolve();
      else if (m.type === 'peer-joined') { setup(); await pc.setLocalDescription(await pc.createOffer()); send({ type: 'offer', sdp: pc.localDescription.toJSON() }); }
      else if (m.type === 'offer') { setup(); await pc.setRemoteDescription(m.sdp); await pc.setLocalDescription(await pc.createAnswer()); send({ type: 'answer', sdp: pc.localDescription.toJSON() }); }
      else if (m.type === 'answer' && pc) await pc.setRemoteDescription(m.sdp);
      else if (m.type === 'ice' && pc) pc.addIceCandidate(m.candidate).catch(() => {});
    };
  });
};
</script>`;

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.jpg': 'image/jpeg' };
const site = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname.replace(/\.\./g, '');
  if (path === '/bare-peer.html') return res.writeHead(200, { 'Content-Type': 'text/html' }).end(BARE_PAGE);
  const file = path === '/' ? '/index.html' : path;
  try {
    const body = await readFile(join(dist, file));
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
  } catch {
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(await readFile(join(dist, 'index.html')));
  }
}).listen(0, '127.0.0.1');
await new Promise((r) => site.on('listening', r));
const siteUrl = `http://127.0.0.1:${site.address().port}`;

const backend = await startBackend(join(build, 'server/brivana-server'));
const backendUrl = backend.url;
const wsUrl = backendUrl.replace(/^http:/, 'ws:') + '/ws';

const browser = await chromium.launch({
  executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
  args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required',
         '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
});

async function studioPage() {
  const context = await browser.newContext({ viewport: { width: 1340, height: 840 } });
  await context.addInitScript(`localStorage.setItem('brivana.settings.v1', ${JSON.stringify(JSON.stringify({ vpsUrl: backendUrl }))})`);
  const page = await context.newPage();
  await page.goto(siteUrl);
  await page.locator('[data-settings-loaded="true"]').waitFor();
  await page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();
  await page.getByRole('button', { name: 'Stop Live' }).waitFor();
  await page.getByRole('tab', { name: 'Call' }).click();
  return { context, page };
}

async function studioRun(room) {
  const first = await studioPage();
  const second = await studioPage();
  try {
    for (const { page } of [first, second]) await page.getByLabel("Or enter a partner's room code").fill(room);
    await first.page.getByRole('button', { name: 'Connect Private Room' }).click();
    await first.page.waitForFunction(() => document.querySelector('.room-status')?.textContent?.includes('waiting'));
    return await second.page.evaluate(async () => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Connect Private Room');
      const t0 = performance.now();
      button.click();
      for (;;) {
        const video = document.querySelector('video[data-feed="peer"]');
        if (video?.srcObject) return new Promise((resolve) => video.requestVideoFrameCallback(() => resolve(performance.now() - t0)));
        await new Promise((r) => setTimeout(r, 2));
      }
    });
  } finally {
    await first.context.close();
    await second.context.close();
  }
}

async function bareRun(room) {
  const pages = [];
  try {
    for (let i = 0; i < 2; i++) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`${siteUrl}/bare-peer.html`);
      pages.push({ context, page });
    }
    await pages[0].page.evaluate(([u, r]) => window.bareJoin(u, r, false), [wsUrl, room]);
    await pages[1].page.evaluate(([u, r]) => window.bareJoin(u, r, true), [wsUrl, room]);
    await pages[1].page.waitForFunction(() => window.bareFirstFrame !== undefined, null, { timeout: 30_000 });
    return await pages[1].page.evaluate(() => window.bareFirstFrame);
  } finally {
    for (const { context } of pages) await context.close();
  }
}

try {
  const studio = [];
  const bare = [];
  for (let i = 0; i < runs; i++) {
    bare.push(await bareRun(`BARE${i}`));
    studio.push(await studioRun(`STUDIO${i}`));
  }
  printSideBySide('join → first remote frame', 'ms', studio, bare, ['studio peer room', 'bare two-peer page']);
} finally {
  await browser.close();
  site.close();
  backend.stop();
}
