// Go Live latency in the real window: from the click to the first live frame on the stage,
// beside a bare getUserMedia → canvas in the same host page. Both sides stop at the same event:
// two animation frames after the first paint of a camera frame on the canvas that shows it
// (the frame that composites the paint, then the one after it has been shown). Each run is a
// fresh host process doing one of the two, alternating, so both pay the first capture of a
// process.
//   node bench/go_live.mjs HOST_EXE [runs]
import { FAKE_MEDIA, printSideBySide, sleep, withWebView } from './webview_process.mjs';

const [exe, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);

// In the page, before either side starts: `shownOn(isStage)` resolves with the time two
// animation frames after the first paint of a canvas `isStage` accepts. The paint is caught as it
// happens (putImageData or drawImage), or, when the canvas was painted before it reached the
// stage, as soon as it is there. A video output is caught at its first presented frame.
const END_TEST = `
  const twoFrames = () =>
    new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
  const painted = new WeakSet();
  const watchers = [];
  const context = CanvasRenderingContext2D.prototype;
  for (const name of ['putImageData', 'drawImage']) {
    const call = context[name];
    context[name] = function (...args) {
      const result = call.apply(this, args);
      painted.add(this.canvas);
      for (const w of watchers) w.check(this.canvas);
      return result;
    };
  }
  const shownOn = (isStage, stageVideo = () => null) => new Promise((resolve) => {
    let done = false;
    const finish = (promise) => { if (!done) { done = true; promise.then(resolve); } };
    watchers.push({ check: (canvas) => { if (painted.has(canvas) && isStage(canvas)) finish(twoFrames()); } });
    const poll = () => {
      if (done) return;
      const video = stageVideo();
      if (video && video.srcObject) {
        done = true;
        video.requestVideoFrameCallback(() => twoFrames().then(resolve));
        return;
      }
      for (const canvas of document.querySelectorAll('canvas')) if (painted.has(canvas) && isStage(canvas)) return finish(twoFrames());
      setTimeout(poll, 5);
    };
    poll();
  });`;

const BARE = `(async () => {
  ${END_TEST}
  const canvas = document.createElement('canvas');
  canvas.width = 1280; canvas.height = 720;
  canvas.style = 'position:fixed;left:0;top:0;width:640px;height:360px;z-index:99';
  document.body.appendChild(canvas);
  const shown = shownOn((c) => c === canvas);
  const t0 = performance.now();
  const stream = await navigator.mediaDevices.getUserMedia({
    video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
    audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  const video = document.createElement('video');
  video.muted = true; video.playsInline = true; video.srcObject = stream;
  // The first camera frame the video has is painted on the canvas.
  video.requestVideoFrameCallback(() => canvas.getContext('2d').drawImage(video, 0, 0, 1280, 720));
  await video.play();
  const t1 = await shown;
  stream.getTracks().forEach((t) => t.stop());
  canvas.remove();
  return t1 - t0;
})()`;

// The stage shows the demo's output as the canvas it is painted on, other outputs as a video.
const STUDIO = `(async () => {
  ${END_TEST}
  const stage = '.stage-frame [data-feed="ai"]';
  const shown = shownOn((c) => c.isConnected && c.matches(stage),
    () => { const v = document.querySelector(stage); return v instanceof HTMLVideoElement ? v : null; });
  const button = [...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
    .find((b) => b.textContent.includes('Go Live'));
  const t0 = performance.now();
  button.click();
  return (await shown) - t0;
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
