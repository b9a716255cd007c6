// The cloud engine's Eden stream in Debian's Chromium, through the real backend's fal proxy to the
// loopback fake of fal's live-video bridge (a werift peer sending a VP8 clip): from the Go Live
// click to the first frame of the generated stream on the stage, beside a bare page that asks the
// app for its ICE servers, captures the camera, gathers as the studio does, posts the whole offer
// through the same proxy and shows the first frame that comes back. Each run uses a fresh page
// (the studio's signed in beforehand, outside the measure).
//   node bench/eden_stream.mjs <brivana-server> [runs]   (after the web build: web/dist)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveBundle, signUp, startBackend } from './listening_process.mjs';
import { EDEN_APP, startEdenFake } from '../web/e2e/support/edenFake.mjs';
import { signInThroughPreferences } from '../web/e2e/support/signIn.mjs';
import { printSideBySide } from './webview_process.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const root = new URL('..', import.meta.url).pathname;
const serverExe = process.argv[2];
const runs = Number(process.argv[3] ?? 5);
const dist = join(root, 'web/dist');

const BARE_PAGE = `<!doctype html><meta charset="utf-8"><body><video muted playsinline autoplay></video><script>
window.bareCall = async (proxyUrl, token, iceUrl, sessionUrl) => {
  const t0 = performance.now();
  const post = (target, body) => fetch(proxyUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token, 'x-fal-target-url': target },
    body: JSON.stringify(body),
  }).then((r) => r.json());
  const ice = await post(iceUrl, {});
  const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 832, height: 480 }, audio: false });
  const pc = new RTCPeerConnection({ iceServers: ice.ice_servers });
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
  // Complete, or quiet for 1.25 s with candidates, or 12 s: the studio's rule.
  await new Promise((r) => {
    let quiet;
    setTimeout(r, 12000);
    pc.onicecandidate = (e) => {
      if (!e.candidate) return;
      clearTimeout(quiet);
      quiet = setTimeout(r, 1250);
    };
    if (pc.iceGatheringState === 'complete') return r();
    pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r();
  });
  const answer = await post(sessionUrl, { app_id: '${EDEN_APP}', sdp: pc.localDescription.sdp, type: 'offer' });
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
const backend = await startBackend(serverExe, fake.backendConfig);
const EMAIL = 'eden@example.com';
const PASSWORD = 'a long enough password';
await signUp(backend.url, EMAIL, PASSWORD);
const { token } = await fetch(`${backend.url}/api/auth/sign-in`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ email: EMAIL, password: PASSWORD }),
}).then((r) => r.json());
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
  await context.addInitScript(fake.redirect);
  const page = await context.newPage();
  await page.goto(siteUrl);
  await page.locator('#root [data-studio-app][data-settings-loaded="true"]').waitFor();
  await signInThroughPreferences(page, { server: backend.url, email: EMAIL });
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
  const ms = await page.evaluate(([url, bearer, ice, session]) => window.bareCall(url, bearer, ice, session), [
    backend.url + '/api/fal/proxy',
    token,
    `${fake.runUrl}/${EDEN_APP}/ice`,
    `${fake.bridgeUrl}/session`,
  ]);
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
backend.stop();
await fake.close();
site.close();
