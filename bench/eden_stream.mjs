// The cloud engine's Eden stream in Debian's Chromium against the loopback fake of the backend and
// of the vendor (a werift peer sending a VP8 clip): from the Go Live click to the first frame of
// the generated stream on the stage, beside a bare page that captures the camera, posts the
// whole offer through the same proxy and shows the first frame that comes back. Each run uses a
// fresh page (the studio's signed in beforehand, outside the measure).
//   node bench/eden_stream.mjs [runs]   (after the web build: web/dist)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveBundle } from './listening_process.mjs';
import { startEdenFake, TOKEN } from '../web/e2e/support/edenFake.mjs';
import { signInThroughPreferences } from '../web/e2e/support/signIn.mjs';
import { printSideBySide } from './webview_process.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const root = new URL('..', import.meta.url).pathname;
const runs = Number(process.argv[2] ?? 5);
const dist = join(root, 'web/dist');

const BARE_PAGE = `<!doctype html><meta charset="utf-8"><body><video muted playsinline autoplay></video><script>
window.bareCall = async (proxyUrl, token) => {
  const t0 = performance.now();
  const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 832, height: 480 }, audio: false });
  const pc = new RTCPeerConnection();
  pc.createDataChannel('control');
  for (const t of camera.getVideoTracks()) pc.addTrack(t, camera);
  const video = document.querySelector('video');
  const shown = new Promise((resolve) => {
    pc.ontrack = (e) => {
      video.srcObject = e.streams[0] || new MediaStream([e.track]);
      video.requestVideoFrameCallback(() => resolve(performance.now()));
      video.play().catch(() => {});
    };
  });
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((r) => {
    if (pc.iceGatheringState === 'complete') return r();
    pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r();
  });
  const answer = await fetch(proxyUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token, 'x-fal-target-url': 'https://fal.run/bare' },
    body: JSON.stringify({ type: 'offer', sdp: pc.localDescription.sdp }),
  }).then((r) => r.json());
  await pc.setRemoteDescription({ type: 'answer', sdp: answer.sdp });
  const t1 = await shown;
  pc.close();
  camera.getTracks().forEach((t) => t.stop());
  return t1 - t0;
};
</script>`;

const site = await serveBundle(dist, { '/bare.html': BARE_PAGE });
const siteUrl = site.url;

const fake = await startEdenFake();
const browser = await chromium.launch({
  executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
  args: [
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
    '--allow-loopback-in-peer-connection',
    '--disable-features=WebRtcHideLocalIpsWithMdns',
    '--disable-background-networking',
    '--no-first-run',
  ],
});

async function studioRun() {
  const context = await browser.newContext({ viewport: { width: 1340, height: 840 } });
  const page = await context.newPage();
  await page.goto(siteUrl);
  await page.locator('#root [data-studio-app][data-settings-loaded="true"]').waitFor();
  // The fake answers every sign-up as its one account.
  await signInThroughPreferences(page, { server: fake.url, email: 'eden@example.com', createAccount: true });
  const ms = await page.evaluate(async () => {
    const button = [...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')].find((b) =>
      b.textContent.includes('Go Live'),
    );
    const t0 = performance.now();
    button.click();
    for (;;) {
      const video = document.querySelector('video[data-feed="ai"]');
      if (video && video.srcObject) {
        const t1 = await new Promise((resolve) => video.requestVideoFrameCallback(() => resolve(performance.now())));
        return t1 - t0;
      }
      await new Promise((r) => setTimeout(r, 5));
    }
  });
  await context.close();
  return ms;
}

async function bareRun() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(siteUrl + 'bare.html');
  const ms = await page.evaluate(([url, token]) => window.bareCall(url, token), [fake.url + '/api/fal/proxy', TOKEN]);
  await context.close();
  return ms;
}

const studio = [];
const bare = [];
for (let i = 0; i < runs; i++) {
  bare.push(await bareRun());
  studio.push(await studioRun());
}
printSideBySide('Go Live to first Eden frame', 'ms', studio, bare, ['studio', 'bare WebRTC call']);
await browser.close();
await fake.close();
site.close();
