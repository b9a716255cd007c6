// Go Live latency in the real window: from the click to the first live frame on the stage,
// beside a bare getUserMedia → playing <video> in the same host page. Each run is a fresh host
// process doing one of the two, alternating, so both pay the first capture of a process.
//   node bench/go_live.mjs HOST_EXE [runs]
import { FAKE_MEDIA, printSideBySide, sleep, withWebView } from './webview_process.mjs';

const [exe, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);

// Resolves with the time the video presents its first frame.
const firstFrame = `(video) => new Promise((resolve) => video.requestVideoFrameCallback(() => resolve(performance.now())))`;

const BARE = `(async () => {
  const t0 = performance.now();
  const stream = await navigator.mediaDevices.getUserMedia({
    video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
    audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  const video = document.createElement('video');
  video.muted = true; video.playsInline = true; video.srcObject = stream;
  video.style = 'position:fixed;left:0;top:0;width:640px;height:360px;z-index:99';
  document.body.appendChild(video);
  const shown = (${firstFrame})(video);
  await video.play();
  const t1 = await shown;
  stream.getTracks().forEach((t) => t.stop());
  video.remove();
  return t1 - t0;
})()`;

const STUDIO = `(async () => {
  const button = [...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
    .find((b) => b.textContent.includes('Go Live'));
  const t0 = performance.now();
  button.click();
  for (;;) {
    const video = document.querySelector('video');
    if (video && video.srcObject) {
      const t1 = await (${firstFrame})(video);
      return t1 - t0;
    }
    await new Promise((r) => setTimeout(r, 5));
  }
})()`;

const once = (expression) =>
  withWebView(exe, [], FAKE_MEDIA, async ({ run, until }) => {
    await until(`!!document.querySelector('[data-settings-loaded="true"]')`, 'the studio');
    await sleep(500); // let start-up settle
    return run(expression);
  });

const bare = [];
const studio = [];
for (let i = 0; i < runs; i++) {
  bare.push(await once(BARE));
  studio.push(await once(STUDIO));
}
printSideBySide('→ first frame', 'ms', studio, bare, ['studio Go Live', 'bare getUserMedia']);
