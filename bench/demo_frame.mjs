// The demo renderer in Debian's Chromium (a window on the display, software rendering as in the
// host), beside a bare copy of the same camera onto a canvas: each shown at the stage's size with
// its output stream taken. Per side, over alternated runs in fresh browsers, with Chromium's fake
// camera and with real-content footage: CPU per output frame of the renderer's main thread and of
// the whole browser tree (/proc), frames arriving on the output stream, and the same while
// recording in the studio's format (VP9 and Opus) with the file's frame count (ffprobe). Then the
// core's bookkeeping per frame.
//   node bench/demo_frame.mjs [runs]   (after: npx vite build --config vite.bench.config.ts in web/)
import { createServer } from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

import { busiestRenderer, cameras, median, sleep, ticksOf, treeTicks, TICKS } from './webview_process.mjs';

const runs = Number(process.argv[2] ?? 3);
const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const root = new URL('..', import.meta.url).pathname;
const dirs = [join(root, 'build/bench-web'), join(root, 'assets')];
const types = { '.html': 'text/html', '.js': 'text/javascript', '.jpg': 'image/jpeg', '.png': 'image/png' };
const SETTLE_MS = 3000;
const LIVE_SECONDS = 5;
const RECORD_SECONDS = 10;

const server = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname.replace(/\.\./g, '');
  for (const dir of dirs) {
    try {
      const body = await readFile(join(dir, path));
      res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
      return res.end(body);
    } catch {}
  }
  res.writeHead(404).end();
}).listen(0, '127.0.0.1');
await new Promise((r) => server.on('listening', r));
const executablePath = execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();

// The browser this process started (playwright-core's Browser does not give its process).
function browserPid() {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid &&
          readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('chromium'))
        return Number(pid);
    } catch {
      // gone
    }
  }
  throw new Error('the browser process was not found');
}

// One side in a fresh browser: CPU and frames live, then while recording.
async function once(side, camera, withCore) {
  const browser = await chromium.launch({
    executablePath,
    headless: false,
    args: [...camera.flags.split(' '), '--autoplay-policy=no-user-gesture-required', '--disable-gpu',
           '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1340, height: 840 } });
    await page.goto(`http://127.0.0.1:${server.address().port}/demoFrame.html`);
    await page.waitForFunction(() => !!window.bench);
    await page.evaluate((s) => window.bench.show(s), side);
    await sleep(SETTLE_MS);
    const tree = browserPid();
    const renderer = busiestRenderer(tree);
    const read = async () => ({ main: ticksOf(renderer), tree: treeTicks(tree).total,
                                frames: await page.evaluate(() => window.bench.presentedFrames()), at: performance.now() });
    const live0 = await read();
    await sleep(LIVE_SECONDS * 1000);
    const live1 = await read();
    await page.evaluate(() => window.bench.startRecording());
    const rec0 = await read();
    await sleep(RECORD_SECONDS * 1000);
    const rec1 = await read();
    const webm = await page.evaluate(() => window.bench.stopRecording());
    const file = join(mkdtempSync(join(tmpdir(), 'brivana-demo-frame-')), 'out.webm');
    writeFileSync(file, Buffer.from(webm, 'base64'));
    const fileFrames = Number(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim());
    const core = withCore ? await page.evaluate(() => window.bench.coreBookkeeping()) : null;
    const perFrame = (a, b, key) => (((b[key] - a[key]) / TICKS) * 1000) / Math.max(b.frames - a.frames, 1);
    const seconds = (a, b) => (b.at - a.at) / 1000;
    return {
      mainMs: perFrame(live0, live1, 'main'), treeMs: perFrame(live0, live1, 'tree'),
      fps: (live1.frames - live0.frames) / seconds(live0, live1),
      recordingMainMs: perFrame(rec0, rec1, 'main'), recordingTreeMs: perFrame(rec0, rec1, 'tree'),
      recordingFps: (rec1.frames - rec0.frames) / seconds(rec0, rec1),
      recordingTreePercent: ((rec1.tree - rec0.tree) / TICKS / seconds(rec0, rec1)) * 100,
      fileFps: fileFrames / RECORD_SECONDS, core,
    };
  } finally {
    await browser.close();
  }
}

const spread = (xs, digits) => `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
try {
  let core = null;
  for (const camera of cameras()) {
    const bare = [];
    const demo = [];
    for (let i = 0; i < runs; i++) {
      bare.push(await once('bare', camera, false));
      demo.push(await once('demo', camera, !core && i === runs - 1));
    }
    core ??= demo.at(-1).core;
    const line = (label, key, digits, unit = '') => {
      const col = (rs) => spread(rs.map((r) => r[key]), digits);
      const ratios = demo.map((d, i) => d[key] / bare[i][key]);
      console.log(`${label}: demo renderer ${col(demo)}${unit}, bare copy ${col(bare)}${unit}, ratio ${spread(ratios, 2)}×`);
    };
    console.log(`-- ${camera.name}, ${runs} alternated runs each, median (min–max)`);
    line('renderer main-thread CPU per output frame', 'mainMs', 1, ' ms');
    line('whole browser tree CPU per output frame', 'treeMs', 1, ' ms');
    line('frames arriving on the output stream, a second', 'fps', 1);
    line('while recording (VP9 + Opus): main-thread CPU per output frame', 'recordingMainMs', 1, ' ms');
    line('while recording: whole-tree CPU per output frame', 'recordingTreeMs', 1, ' ms');
    line('while recording: whole-tree CPU, per cent of one core', 'recordingTreePercent', 0, ' %');
    line('while recording: frames arriving a second', 'recordingFps', 1);
    line(`recorded file: frames a second over ${RECORD_SECONDS} s`, 'fileFps', 1);
  }
  console.log(`core bookkeeping per frame (demoFrame dispatch): ${core.median.toFixed(3)} ms median, ${core.p95.toFixed(3)} ms p95`);
} finally {
  server.close();
}
