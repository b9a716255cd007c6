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

// The stage shows the demo's output as the canvas it is painted on, other outputs as a video.
// A canvas frame is on the stage once the canvas is in the stage and painted: the frame after
// the one that shows the paint, as a video's frame callback comes the frame after the one that
// composited it. The paint is caught as it happens (or, painted before the stage took the
// canvas, when the stage has it).
const STUDIO = `(async () => {
  const twoFrames = () =>
    new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
  const onStage = (canvas) => canvas.isConnected && canvas.matches('.stage-frame [data-feed="ai"]');
  const painted = new WeakSet();
  let shown = null;
  const context = CanvasRenderingContext2D.prototype;
  for (const name of ['putImageData', 'drawImage']) {
    const call = context[name];
    context[name] = function (...args) {
      const result = call.apply(this, args);
      painted.add(this.canvas);
      if (!shown && onStage(this.canvas)) shown = twoFrames();
      return result;
    };
  }
  const button = [...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
    .find((b) => b.textContent.includes('Go Live'));
  const t0 = performance.now();
  button.click();
  for (;;) {
    if (shown) return (await shown) - t0;
    const output = document.querySelector('.stage-frame [data-feed="ai"]');
    if (output instanceof HTMLVideoElement && output.srcObject) {
      const t1 = await (${firstFrame})(output);
      return t1 - t0;
    }
    if (output instanceof HTMLCanvasElement && painted.has(output)) shown = twoFrames();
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
