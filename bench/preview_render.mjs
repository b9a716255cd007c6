// The Studio Preview render in the real window (pinned by the caller, e.g. to 2 cores): a clip of a
// persona speaking a script at 720p, from the moment the backend's speech arrives to the finished
// WebM, against the clip's own length; the renderer's main-thread CPU per clip frame; and the
// frames the file holds against those its length calls for (ffprobe). Beside it, a bare page in
// the same host recording the portrait drawn once per frame on a 1280×720 canvas for as long.
//   node bench/preview_render.mjs HOST_EXE SERVER_EXE [runs]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startBackend } from './listening_process.mjs';
import { busiestRenderer, printSideBySide, ticksOf, TICKS, withWebView } from './webview_process.mjs';

const [exe, serverExe, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
const SCRIPT =
  'Welcome to the studio. This portrait speaks a short script, rendered on this machine as a downloadable clip with its voice.';


// Through the studio's own core and drivers: signed in to the local backend, Marcus, the script,
// Generate; times the render from the first progress to the finished clip, and hands back the file.
const STUDIO = (backend) => `(async () => {
  const host = window.brivana.host;
  const view = () => host.getViewModel();
  const until = (test) => new Promise((resolve) => {
    const check = () => { if (test(view())) { stop(); resolve(performance.now()); } };
    const stop = host.subscribe(check);
    check();
  });
  host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend)}, email: 'bench' + Date.now() + '@example.com',
                  password: 'a long enough password', createAccount: true });
  await until((v) => v.signedIn);
  host.dispatch({ type: 'changeWorkspaceMode', workspaceMode: 'talking-video' });
  host.dispatch({ type: 'talkingVideoPickPersona', personaId: 'demo-anchor' });
  await until((v) => v.talkingVideo.portrait);
  host.dispatch({ type: 'talkingVideoScript', text: ${JSON.stringify(SCRIPT)} });
  host.dispatch({ type: 'talkingVideoGenerate' });
  const t0 = await until((v) => v.talkingVideo.generateLabel.startsWith('Rendering downloadable'));
  window.benchStarted = true;
  const t1 = await until((v) => v.talkingVideo.clips.length > 0);
  const clip = view().talkingVideo.clips[0];
  const blob = window.brivana.blobRegistry.get(clip.videoBlob);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { ms: t1 - t0, seconds: Number(/([\\d.]+)s$/.exec(clip.outputLabel)[1]), file: btoa(text) };
})()`;

// The least the same output needs: the portrait drawn on a 1280×720 canvas each frame, captured
// at 25 fps and recorded in the studio's format for a given length.
const BARE = (seconds) => `(async () => {
  const picture = await new Promise((resolve) => { const i = new Image(); i.onload = () => resolve(i); i.src = '/personas/marcus.jpg'; });
  const canvas = document.createElement('canvas');
  canvas.width = 1280; canvas.height = 720;
  const ctx = canvas.getContext('2d');
  const stream = canvas.captureStream(25);
  const type = MediaRecorder.isTypeSupported('video/webm;codecs=vp9,opus') ? 'video/webm;codecs=vp9,opus' : 'video/webm';
  const recorder = new MediaRecorder(stream, { mimeType: type });
  const chunks = [];
  recorder.ondataavailable = (e) => e.data.size && chunks.push(e.data);
  const stopped = new Promise((r) => (recorder.onstop = r));
  window.benchStarted = true;
  const t0 = performance.now();
  recorder.start(200);
  await new Promise((done) => {
    const tick = () => {
      const t = (performance.now() - t0) / 1000;
      if (t >= ${seconds}) return done();
      ctx.fillStyle = '#07080c'; ctx.fillRect(0, 0, 1280, 720);
      ctx.drawImage(picture, 290 + 8 * Math.sin(t), 20, 700, 700);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  recorder.stop();
  await stopped;
  const t1 = performance.now();
  stream.getTracks().forEach((t) => t.stop());
  const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { ms: t1 - t0, seconds: ${seconds}, file: btoa(text) };
})()`;

function framesIn(base64) {
  const file = join(mkdtempSync(join(tmpdir(), 'brivana-preview-')), 'clip.webm');
  writeFileSync(file, Buffer.from(base64, 'base64'));
  const count = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=nb_read_frames', '-of', 'csv=p=0', file], { encoding: 'utf8' });
  return Number(count.trim());
}

const once = (expression) =>
  withWebView(exe, [], {}, async ({ pid, run, until }) => {
    await until(`!!document.querySelector('[data-settings-loaded="true"]')`, 'the studio');
    const page = busiestRenderer(pid);
    const result = run(expression);
    await until('window.benchStarted === true', 'the render', 30_000);
    const before = ticksOf(page);
    const measured = await result;
    const cpuMs = ((ticksOf(page) - before) / TICKS) * 1000;
    const frames = framesIn(measured.file);
    return { ...measured, cpuMs, frames };
  });

const backend = await startBackend(serverExe);
try {
  const studio = [];
  const bare = [];
  for (let i = 0; i < runs; i++) {
    const s = await once(STUDIO(backend.url));
    const b = await once(BARE(s.seconds));
    studio.push(s);
    bare.push(b);
    const expected = Math.round(s.seconds * 25);
    console.log(
      `run ${i + 1}: studio ${s.seconds.toFixed(1)} s clip rendered in ${(s.ms / 1000).toFixed(2)} s ` +
        `(${(s.ms / 1000 / s.seconds).toFixed(2)} s per clip second), ${s.frames}/${expected} frames, ` +
        `${(s.cpuMs / expected).toFixed(1)} ms main-thread CPU per frame; bare ${(b.ms / 1000).toFixed(2)} s, ` +
        `${b.frames}/${expected} frames, ${(b.cpuMs / expected).toFixed(1)} ms per frame`,
    );
  }
  printSideBySide('render time per clip second', 'ms', studio.map((s) => s.ms / s.seconds), bare.map((b) => b.ms / b.seconds), ['studio preview', 'bare canvas recording']);
  printSideBySide('main-thread CPU per frame', 'ms', studio.map((s) => s.cpuMs / (s.seconds * 25)), bare.map((b) => b.cpuMs / (b.seconds * 25)), ['studio preview', 'bare canvas recording']);
} finally {
  backend.stop();
}
