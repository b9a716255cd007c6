// An effect click to the first output frame that shows it, on the demo engine in the real window,
// beside the wait for the output's next frame after a click that changes nothing (the frame
// cadence itself). Each round clicks Cinema Noir and then Natural: on the fake camera's green
// picture the noir look is grey, so a frame shows the look once its red and green meet (or part).
//   node bench/effect_frame.mjs HOST_EXE [rounds]
import { FAKE_MEDIA, printSideBySide, sleep, STAGE_LIVE, withWebView } from './webview_process.mjs';

const [exe, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg ?? 5);

// Clicks the pill named NAME (or, for the bare figure, nothing) and resolves with the ms from the
// click to the first presented output frame for which SHOWS(mean red, mean green) holds.
const clickToFrame = (name, shows) => `(async () => {
  // The stage shows the demo's output as its canvas (read each display frame), other outputs as a video.
  const output = document.querySelector('.stage-frame [data-feed="ai"]');
  const next = (cb) => (output instanceof HTMLVideoElement ? output.requestVideoFrameCallback(cb) : requestAnimationFrame(cb));
  const canvas = document.createElement('canvas');
  canvas.width = 64; canvas.height = 36;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const shows = ${shows};
  const pill = ${JSON.stringify(name)} &&
    [...document.querySelectorAll('[aria-label="Quick live effects and virtual background"] button')]
      .find((b) => b.textContent.trim() === ${JSON.stringify(name)});
  const t0 = performance.now();
  if (pill) pill.click();
  return new Promise((resolve) => {
    const check = (now) => {
      ctx.drawImage(output, 0, 0, 64, 36);
      const d = ctx.getImageData(0, 0, 64, 36).data;
      let r = 0, g = 0;
      for (let i = 0; i < d.length; i += 4) { r += d[i]; g += d[i + 1]; }
      const n = d.length / 4;
      // An animation frame's time is when the frame began, which can be before the click.
      if (shows(r / n, g / n)) resolve((output instanceof HTMLVideoElement ? now : performance.now()) - t0);
      else next(check);
    };
    next(check);
  });
})()`;

const grey = '(r, g) => Math.abs(g - r) < 40';
const green = '(r, g) => g - r > 80';

const studio = [];
const bare = [];
await withWebView(exe, [], FAKE_MEDIA, async ({ run, until }) => {
  await until(`!!document.querySelector('[data-settings-loaded="true"]')`, 'the studio');
  await run(`[...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')].find((b) => b.textContent.includes('Go Live')).click()`);
  await until(STAGE_LIVE, 'the live output');
  await sleep(1500);
  for (let i = 0; i < rounds; i++) {
    bare.push(await run(clickToFrame('', '() => true')));
    studio.push(await run(clickToFrame('Cinema Noir', grey)));
    await sleep(300);
    studio.push(await run(clickToFrame('Natural', green)));
    bare.push(await run(clickToFrame('', '() => true')));
    await sleep(300);
  }
});
printSideBySide('click → first frame', 'ms', studio, bare, ['effect shown', 'next frame']);
