// The demo output in the real window (the host under the current display, fake camera at
// 30 fps), beside a bare page doing the least the same output needs: the camera drawn on a
// 1280×720 canvas 30 times a second, captured at 30 fps and shown in a <video>. Each run is a
// fresh host process doing one of the two, alternating. Per side: renderer main-thread CPU per
// output frame (from /proc), output fps, and output fps while a MediaRecorder records it, with
// the recorded file's frame count (ffprobe) against its duration.
//   node bench/demo_output.mjs HOST_EXE [runs]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const WebSocket = require('ws');
const [exe, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
const TICKS = 100; // clock ticks a second in /proc

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function evaluate(url, expression) {
  const ws = new WebSocket(url, { perMessageDeflate: false, maxPayload: 1 << 30 });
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

// Main-thread CPU ticks of a process (its first thread).
function ticksOf(pid) {
  const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}
// The web engine renderer that has worked most so far: the studio page's.
function busiestRenderer() {
  let best = { pid: 0, ticks: -1 };
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const ticks = ticksOf(pid);
      if (ticks > best.ticks) best = { pid, ticks };
    } catch {
      // gone
    }
  }
  return best.pid;
}

// In the page: `window.benchOutput` is the output stream once it plays; frames counted on
// the <video> that shows it.
const MEASURE = `(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const video = window.benchVideo;
  let frames = 0;
  const count = () => { frames++; video.requestVideoFrameCallback(count); };
  video.requestVideoFrameCallback(count);
  await sleep(3000);
  frames = 0;
  window.benchMark = () => frames;
  return true;
})()`;
const RECORD = `(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const recorder = new MediaRecorder(window.benchVideo.srcObject, { mimeType: 'video/webm;codecs=vp9,opus' });
  const chunks = [];
  recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
  const before = window.benchMark();
  const t0 = performance.now();
  recorder.start(250);
  await sleep(10000);
  const frames = window.benchMark() - before;
  await new Promise((r) => { recorder.onstop = r; recorder.stop(); });
  const seconds = (performance.now() - t0) / 1000;
  const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return { fps: frames / 10, seconds, webm: btoa(text) };
})()`;
const STUDIO = `(async () => {
  const button = [...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
    .find((b) => b.textContent.includes('Go Live'));
  button.click();
  for (;;) {
    const video = document.querySelector('video');
    if (video && video.srcObject && video.readyState >= 2) { window.benchVideo = video; return true; }
    await new Promise((r) => setTimeout(r, 20));
  }
})()`;
const BARE = `(async () => {
  const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720, frameRate: 30 } });
  const source = document.createElement('video');
  source.muted = true; source.srcObject = camera; await source.play();
  const canvas = document.createElement('canvas');
  canvas.width = 1280; canvas.height = 720;
  const ctx = canvas.getContext('2d');
  let last = -Infinity;
  const loop = (t) => {
    requestAnimationFrame(loop);
    if (t - last < 1000 / 30 - 4) return;
    last = t;
    ctx.drawImage(source, 0, 0, 1280, 720);
  };
  requestAnimationFrame(loop);
  const video = document.createElement('video');
  video.muted = true; video.srcObject = canvas.captureStream(30);
  video.style = 'position:fixed;left:0;top:52px;width:946px;height:532px;z-index:99';
  document.body.appendChild(video);
  await video.play();
  window.benchVideo = video;
  return true;
})()`;

// The debugging address of the studio page once its settings have loaded.
async function studioPage(port) {
  for (let i = 0; i < 300; i++) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = list.find((t) => t.type === 'page');
      if (page && (await evaluate(page.webSocketDebuggerUrl, `!!document.querySelector('[data-settings-loaded="true"]')`)))
        return page.webSocketDebuggerUrl;
    } catch {
      // not up yet
    }
    await sleep(50);
  }
  throw new Error('the studio did not start within 15 s');
}

async function once(setUp) {
  const port = await freePort();
  const child = spawn(exe, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'brivana-bench-')),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream=fps=30 --use-fake-ui-for-media-stream',
    },
    stdio: 'ignore',
  });
  try {
    const url = await studioPage(port);
    await sleep(500); // let start-up settle
    await evaluate(url, setUp);
    await evaluate(url, MEASURE);
    const renderer = busiestRenderer();
    const ticks0 = ticksOf(renderer);
    await sleep(5000);
    const frames = await evaluate(url, 'window.benchMark()');
    const ticks = ticksOf(renderer) - ticks0;
    const recorded = await evaluate(url, RECORD);
    const file = join(tmpdir(), `brivana-bench-${port}.webm`);
    writeFileSync(file, Buffer.from(recorded.webm, 'base64'));
    const probe = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file], { encoding: 'utf8' });
    return { msPerFrame: ((ticks / TICKS) * 1000) / Math.max(frames, 1), fps: frames / 5,
             fpsRecording: recorded.fps, fileFrames: Number(probe.trim()), fileSeconds: recorded.seconds };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs, digits) => `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
const bare = [];
const studio = [];
for (let i = 0; i < runs; i++) {
  bare.push(await once(BARE));
  studio.push(await once(STUDIO));
}
const col = (rs, key, digits) => spread(rs.map((r) => r[key]), digits);
const ratio = (key) => {
  const rs = studio.map((s, i) => s[key] / bare[i][key]);
  return spread(rs, 2);
};
console.log(`renderer main-thread CPU per output frame: studio ${col(studio, 'msPerFrame', 1)} ms, bare ${col(bare, 'msPerFrame', 1)} ms, ratio ${ratio('msPerFrame')}×`);
console.log(`output fps: studio ${col(studio, 'fps', 1)}, bare ${col(bare, 'fps', 1)}, ratio ${ratio('fps')}×`);
console.log(`output fps while recording: studio ${col(studio, 'fpsRecording', 1)}, bare ${col(bare, 'fpsRecording', 1)}, ratio ${ratio('fpsRecording')}×`);
const filePace = (rs) => rs.map((r) => r.fileFrames / r.fileSeconds);
console.log(`recorded file, frames per second of its length: studio ${spread(filePace(studio), 1)}, bare ${spread(filePace(bare), 1)} (frames: studio ${studio.map((r) => r.fileFrames).join(', ')}; bare ${bare.map((r) => r.fileFrames).join(', ')})`);
console.log(`over ${runs} runs each, median (min–max); ratios pair each studio run with the bare run before it`);
