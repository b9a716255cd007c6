// The demo output in the real window (the host under the current display, fake camera at
// 30 fps), beside a bare page doing the least the same output needs: the camera drawn on a
// 1280×720 canvas 30 times a second, shown as it is and, while recording, captured as drawn.
// Each run is a fresh host process doing one of the two, alternating, once with Chromium's fake
// camera and once with real-content footage of a face. Per side: CPU per output frame (from
// /proc) of the renderer's main thread and of the whole tree (every thread of the host and of
// its web engine's processes), output fps (frames the stage presented), and the same while
// recording — the studio through its own Record button, the bare page with a MediaRecorder in
// the studio's format — with the recorded file's frame count (ffprobe) against its duration.
// Then the colour kernel's time for one camera frame in the host's WebAssembly beside the same
// kernel built natively (KERNEL_BENCH_EXE).
//   node bench/demo_output.mjs HOST_EXE [runs] [KERNEL_BENCH_EXE]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { busiestRenderer, busiestThreads, cameras, evaluate, freePort, sleep, ticksOf, treeTicks, TICKS } from './webview_process.mjs';

const [exe, runsArg, kernelBench] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
// In the page: `window.benchOutput` is what shows the output once it plays, a <video> or the
// <canvas> it is painted on. A video's presented frames are counted (callbacks alone merge
// frames while the page is busy); a canvas counts the display frames in which it had been
// painted since the one before, the most the compositor can show of it.
const MEASURE = `(async () => {
  const output = window.benchOutput;
  let presented = 0;
  if (output instanceof HTMLVideoElement) {
    const count = (now, metadata) => { presented = metadata.presentedFrames; output.requestVideoFrameCallback(count); };
    output.requestVideoFrameCallback(count);
  } else {
    let painted = false;
    const context = CanvasRenderingContext2D.prototype;
    for (const name of ['putImageData', 'drawImage']) {
      const call = context[name];
      context[name] = function (...args) {
        if (this.canvas === output) painted = true;
        return call.apply(this, args);
      };
    }
    const frame = () => { if (painted) { presented++; painted = false; } requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
  }
  // Counted from here on: the frames of the settling time before are not in the figure.
  await new Promise((r) => setTimeout(r, 3000));
  const settled = presented;
  const since = performance.now();
  window.benchMark = () => presented - settled;
  window.benchSeconds = () => (performance.now() - since) / 1000;
  return true;
})()`;
const RECORD_SECONDS = 10;
// A recording in two steps, so the CPU read between them covers the recording alone: `start`
// begins it, `stop` ends it and gives the output fps meanwhile, how long it ran (to the stop),
// and whatever the side's stop gives.
const recording = (start, stop) => ({
  start: `(() => { window.benchRecording = { before: window.benchMark(), t0: performance.now(), state: (${start})() }; return true; })()`,
  stop: `(async () => {
    const { before, t0, state } = window.benchRecording;
    const seconds = (performance.now() - t0) / 1000;
    const frames = window.benchMark() - before;
    const result = await (${stop})(state);
    return { fps: frames / seconds, seconds, ...result };
  })()`,
});
const RECORD_BARE = recording(`() => {
  window.benchRecord();
  const recorder = new MediaRecorder(window.benchStream, { mimeType: 'video/webm;codecs=vp9,opus' });
  const chunks = [];
  recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
  recorder.start(250);
  return { recorder, chunks };
}`, `async ({ recorder, chunks }) => {
  await new Promise((r) => { recorder.onstop = r; recorder.stop(); });
  const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return { webm: btoa(text) };
}`);
// The studio records through its own button; the file arrives in the downloads folder.
const RECORD_STUDIO = recording(`() => document.querySelector('.dock-record').click()`,
  `async () => (document.querySelector('.dock-record').click(), {})`);
// One 1280×720 NV12 frame through the colour kernel with the heaviest table look.
const KERNEL = `(() => {
  const host = window.brivana.host;
  const look = host.createFrameLook();
  look.setProgram(JSON.stringify(host.colourProgram('contrast(1.22) saturate(1.4) hue-rotate(155deg) brightness(1.08)')));
  const W = 1280, H = 720;
  const input = look.input(W * H * 3 / 2);
  for (let i = 0; i < input.length; i++) input[i] = (i * 7) & 255;
  const times = [];
  for (let i = 0; i < 40; i++) {
    const t0 = performance.now();
    look.paintYuv420(W, H, 0, W, W * H, W, W * H + 1, W, 2, true, false);
    times.push(performance.now() - t0);
  }
  look.delete();
  return times.sort((a, b) => a - b)[times.length >> 1];
})()`;
const STUDIO = `(async () => {
  const button = [...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
    .find((b) => b.textContent.includes('Go Live'));
  button.click();
  for (;;) {
    const output = document.querySelector('.stage-frame [data-feed="ai"]');
    const playing = output instanceof HTMLVideoElement ? output.srcObject && output.readyState >= 2 : output?.isConnected;
    if (playing) { window.benchOutput = output; return true; }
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
  // Shown as the canvas itself and, once it records, captured frame by frame as drawn, as the
  // studio's stage does.
  window.benchStream = canvas.captureStream(0);
  const capture = window.benchStream.getVideoTracks()[0];
  let recording = false;
  window.benchRecord = () => { recording = true; };
  let last = -Infinity;
  const loop = (t) => {
    requestAnimationFrame(loop);
    if (t - last < 1000 / 30 - 4) return;
    last = t;
    ctx.drawImage(source, 0, 0, 1280, 720);
    if (recording) capture.requestFrame();
  };
  requestAnimationFrame(loop);
  canvas.style = 'position:fixed;left:0;top:52px;width:946px;height:532px;z-index:99';
  document.body.appendChild(canvas);
  window.benchOutput = canvas;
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

// The one finished recording in a downloads folder.
async function downloadedRecording(folder) {
  for (let i = 0; i < 300; i++) {
    try {
      const name = readdirSync(folder).find((f) => /^brivana-recording-\d+\.webm$/.test(f));
      if (name) {
        const size = statSync(join(folder, name)).size;
        await sleep(500);
        if (size > 0 && statSync(join(folder, name)).size === size) return join(folder, name);
      }
    } catch {
      // no folder yet
    }
    await sleep(100);
  }
  throw new Error('the studio saved no recording');
}

async function once(side, camera) {
  const port = await freePort();
  const home = mkdtempSync(join(tmpdir(), 'brivana-bench-'));
  const child = spawn(exe, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_CHROMIUM_FLAGS: camera.flags,
    },
    stdio: 'ignore',
  });
  try {
    const url = await studioPage(port);
    await sleep(500); // let start-up settle
    await evaluate(url, side.setUp);
    await evaluate(url, MEASURE);
    const renderer = busiestRenderer(child.pid);
    const ticks0 = ticksOf(renderer);
    const tree0 = treeTicks(child.pid);
    const live0 = performance.now();
    await sleep(5000);
    const { frames, seconds } = await evaluate(url, '({ frames: window.benchMark(), seconds: window.benchSeconds() })');
    const ticks = ticksOf(renderer) - ticks0;
    const tree1 = treeTicks(child.pid);
    const liveSeconds = (performance.now() - live0) / 1000;
    const recordTicks0 = ticksOf(renderer);
    const recordTree0 = treeTicks(child.pid);
    await evaluate(url, side.record.start);
    await sleep(RECORD_SECONDS * 1000);
    const recordTicks = ticksOf(renderer) - recordTicks0;
    const recordTree1 = treeTicks(child.pid);
    const recorded = await evaluate(url, side.record.stop);
    let file;
    if (recorded.webm) {
      file = join(home, 'bare.webm');
      writeFileSync(file, Buffer.from(recorded.webm, 'base64'));
    } else {
      file = await downloadedRecording(join(home, 'Downloads'));
    }
    const kernelMs = side.kernel ? await evaluate(url, KERNEL) : null;
    const probe = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file], { encoding: 'utf8' });
    const fileFrames = Number(probe.trim());
    const msOf = (t) => (t / TICKS) * 1000;
    // The file's frames that fell in the CPU reading's RECORD_SECONDS.
    const recordedFrames = Math.max((fileFrames * RECORD_SECONDS) / recorded.seconds, 1);
    return { msPerFrame: msOf(ticks) / Math.max(frames, 1), fps: frames / seconds,
             treeMsPerFrame: msOf(tree1.total - tree0.total) / Math.max(frames, 1),
             treePercent: ((tree1.total - tree0.total) / TICKS / liveSeconds) * 100,
             liveThreads: busiestThreads(tree0, tree1, liveSeconds),
             fpsRecording: recorded.fps, fileFrames, fileSeconds: recorded.seconds, kernelMs,
             recordingMsPerFrame: msOf(recordTicks) / recordedFrames,
             recordingTreeMsPerFrame: msOf(recordTree1.total - recordTree0.total) / recordedFrames,
             recordingTreePercent: ((recordTree1.total - recordTree0.total) / TICKS / RECORD_SECONDS) * 100,
             recordingThreads: busiestThreads(recordTree0, recordTree1, RECORD_SECONDS) };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs, digits) => `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
const col = (rs, key, digits) => spread(rs.map((r) => r[key]), digits);
const threads = (r, key) => r[key].map(([name, percent]) => `${name} ${percent.toFixed(0)} %`).join(', ');
let studio = [];
for (const camera of cameras()) {
  const bare = [];
  studio = [];
  for (let i = 0; i < runs; i++) {
    bare.push(await once({ setUp: BARE, record: RECORD_BARE }, camera));
    studio.push(await once({ setUp: STUDIO, record: RECORD_STUDIO, kernel: true }, camera));
  }
  const ratio = (key) => spread(studio.map((s, i) => s[key] / bare[i][key]), 2);
  const line = (label, key, digits, unit = '') =>
    console.log(`${label}: studio ${col(studio, key, digits)}${unit}, bare ${col(bare, key, digits)}${unit}, ratio ${ratio(key)}×`);
  console.log(`-- ${camera.name}`);
  line('renderer main-thread CPU per output frame, live', 'msPerFrame', 1, ' ms');
  line('whole-tree CPU per output frame, live (every thread of the host and its web engine)', 'treeMsPerFrame', 1, ' ms');
  line('whole-tree CPU, live, per cent of one core', 'treePercent', 0, ' %');
  line('output fps', 'fps', 1);
  line('output fps while recording', 'fpsRecording', 1);
  line('renderer main-thread CPU per recorded frame', 'recordingMsPerFrame', 1, ' ms');
  line('whole-tree CPU per recorded frame', 'recordingTreeMsPerFrame', 1, ' ms');
  line('whole-tree CPU while recording, per cent of one core', 'recordingTreePercent', 0, ' %');
  const filePace = (rs) => rs.map((r) => r.fileFrames / r.fileSeconds);
  console.log(`recorded file, frames per second of its length: studio ${spread(filePace(studio), 1)}, bare ${spread(filePace(bare), 1)}, ratio ${spread(filePace(studio).map((f, i) => f / filePace(bare)[i]), 2)}× (frames: studio ${studio.map((r) => r.fileFrames).join(', ')}; bare ${bare.map((r) => r.fileFrames).join(', ')})`);
  console.log(`busiest threads live, last run: studio ${threads(studio.at(-1), 'liveThreads')}; bare ${threads(bare.at(-1), 'liveThreads')}`);
  console.log(`busiest threads recording, last run: studio ${threads(studio.at(-1), 'recordingThreads')}; bare ${threads(bare.at(-1), 'recordingThreads')}`);
}
const kernelWasm = studio.map((r) => r.kernelMs);
let kernelLine = `colour kernel, one 1280×720 NV12 frame with the Hologram look: ${spread(kernelWasm, 2)} ms in the host's WebAssembly`;
if (kernelBench) {
  const native = [];
  for (let i = 0; i < runs; i++)
    native.push(Number(execFileSync(kernelBench, [], { encoding: 'utf8' }).match(/([\d.]+) ms/)[1]));
  kernelLine += `, ${spread(native, 2)} ms natively, ratio ${spread(kernelWasm.map((w, i) => w / native[i]), 2)}×`;
}
console.log(kernelLine);
console.log(`over ${runs} runs each, median (min–max); ratios pair each studio run with the bare run before it; load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
