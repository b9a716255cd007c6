// Go Live latency in the real window: from the click to the first live frame on the stage,
// beside a bare getUserMedia → playing <video> in the same host page. Each run is a fresh host
// process doing one of the two, alternating, so both pay the first capture of a process.
//   node bench/go_live.mjs HOST_EXE [runs]
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const WebSocket = require('ws');
const [exe, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function evaluate(url, expression) {
  const ws = new WebSocket(url, { perMessageDeflate: false });
  await new Promise((resolve, reject) => (ws.once('open', resolve), ws.once('error', reject)));
  try {
    return await new Promise((resolve, reject) => {
      ws.on('message', (d) => {
        const m = JSON.parse(String(d));
        if (m.id !== 1) return;
        if (m.result?.exceptionDetails) reject(new Error(m.result.exceptionDetails.text));
        else resolve(m.result?.result?.value);
      });
      ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true, awaitPromise: true } }));
    });
  } finally {
    ws.close();
  }
}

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

async function once(expression) {
  const port = await freePort();
  const child = spawn(exe, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'brivana-bench-')),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream --use-fake-ui-for-media-stream',
    },
    stdio: 'ignore',
  });
  try {
    for (let i = 0; i < 300; i++) {
      try {
        const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
        const page = list.find((t) => t.type === 'page');
        if (page && (await evaluate(page.webSocketDebuggerUrl, `!!document.querySelector('[data-settings-loaded="true"]')`))) {
          await sleep(500); // let start-up settle
          return await evaluate(page.webSocketDebuggerUrl, expression);
        }
      } catch {
        // not up yet
      }
      await sleep(50);
    }
    throw new Error('the studio did not start within 15 s');
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const bare = [];
const studio = [];
for (let i = 0; i < runs; i++) {
  bare.push(await once(BARE));
  studio.push(await once(STUDIO));
}
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
console.log(`bare getUserMedia → first frame: ${fmt(bare)}`);
console.log(`studio Go Live → first live frame: ${fmt(studio)}`);
console.log(`ratio ${(median(studio) / median(bare)).toFixed(2)}× over ${runs} runs each`);
