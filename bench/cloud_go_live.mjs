// Go Live to the first remote frame on the stage for the Decart and Simli engines, in Debian's
// Chromium on the browser tests' bundle: the kits talk to loopback fakes of the vendors'
// signalling and LiveKit is that bundle's double (a painted canvas), so the figure is the
// studio's own path (capture, backend token, core, kit handshake, hand-over to the stage). Beside
// it, a bare page's loopback WebRTC call from the same camera to its first frame.
//   node bench/cloud_go_live.mjs [rounds]
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveBundle } from './listening_process.mjs';
import { signInThroughPreferences } from '../web/e2e/support/signIn.mjs';
import { startDecartFake, startFakeBackend, startSimliFake } from '../web/e2e/support/vendorFakes.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const root = new URL('..', import.meta.url).pathname;
const rounds = Number(process.argv[2] ?? '5');
const dist = join(root, 'web/dist-e2e');
execFileSync('npx', ['vite', 'build', '--mode', 'e2e', '--logLevel', 'error'], { cwd: join(root, 'web'), stdio: 'inherit' });

const site = await serveBundle(dist, { '/bare.html': '<!doctype html><video autoplay muted playsinline></video>' });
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
    return await page.evaluate(async () => {
      const t0 = performance.now();
      const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 }, audio: true });
      const a = new RTCPeerConnection();
      const b = new RTCPeerConnection();
      a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
      b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
      const video = document.querySelector('video');
      const first = new Promise((resolve) => {
        b.ontrack = (e) => {
          if (video.srcObject) return;
          video.srcObject = e.streams[0];
          video.requestVideoFrameCallback(() => resolve(performance.now() - t0));
        };
      });
      for (const track of camera.getTracks()) a.addTrack(track, camera);
      await a.setLocalDescription();
      await b.setRemoteDescription(a.localDescription);
      await b.setLocalDescription();
      await a.setRemoteDescription(b.localDescription);
      return first;
    });
  } finally {
    await context.close();
  }
}

const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
try {
  const bare = [];
  for (let i = 0; i < rounds; i++) bare.push(await bareRun());
  const bareMs = median(bare);
  console.log(`bare loopback WebRTC call, capture to first frame: median ${bareMs.toFixed(0)} ms over ${rounds}`);
  for (const flag of ['decart', 'simli']) {
    const runs = [];
    for (let i = 0; i < rounds; i++) runs.push(await studioRun(flag));
    const ms = median(runs);
    console.log(`${flag}: Go Live to first remote frame: median ${ms.toFixed(0)} ms over ${rounds} (${(ms / bareMs).toFixed(2)}× the bare call)`);
  }
} finally {
  await browser.close();
  site.close();
}
