// What the window benchmarks share: starting a Qt web view program (the host or the bare one)
// with its debugging port, evaluating in its page, reading its processes' memory, and printing
// a figure beside its bare counterpart.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const WebSocket = require('ws');

// A fake camera and microphone, granted without asking.
export const FAKE_MEDIA = { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream --use-fake-ui-for-media-stream' };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// Evaluates an expression in the page (awaiting a promise) and returns its value, however large.
export async function evaluate(url, expression) {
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

// Runs the program with a private data folder and its debugging port, hands `body` the time it
// was started, its pid, `run` (evaluates an expression in the page once) and `until` (evaluates
// it every 50 ms until it yields something other than null, false or undefined), and ends the
// program afterwards.
export async function withWebView(exe, args, env, body) {
  const port = await freePort();
  const started = Date.now();
  const child = spawn(exe, args, {
    env: {
      ...process.env,
      XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'brivana-bench-')),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      ...env,
    },
    stdio: 'ignore',
  });
  const exited = new Promise((r) => child.once('exit', r));
  const pageUrl = async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    return list.find((t) => t.type === 'page')?.webSocketDebuggerUrl;
  };
  const run = async (expression) => evaluate(await pageUrl(), expression);
  const until = async (expression, what, timeoutMs = 15_000) => {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      try {
        const value = await run(expression);
        if (value !== null && value !== false && value !== undefined) return value;
      } catch {
        // not up yet
      }
      await sleep(50);
    }
    throw new Error(`${exe}: ${what} not within ${timeoutMs} ms`);
  };
  try {
    return await body({ started, pid: child.pid, run, until });
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
}

// What a mapping of /proc/PID/smaps holds, as far as its name tells: shared memory (the web
// engine's decoded pictures, raster tiles and video frames), the malloc heap, other anonymous
// memory (the JavaScript and WebAssembly heaps, PartitionAlloc, large malloc blocks), or files
// (code and fonts).
function mappingKind(name) {
  if (name.startsWith('/dev/shm/') || name.startsWith('/memfd:')) return 'shared';
  if (name === '[heap]') return 'heap';
  if (name === '' || name.startsWith('[anon')) return 'anonymous';
  if (name.startsWith('[')) return 'other';
  return 'files';
}

// Resident set size in MiB of each kind of mapping of a process.
function residentByKind(pid) {
  const kinds = { shared: 0, heap: 0, anonymous: 0, files: 0, other: 0 };
  let kind = 'other';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (mapping) kind = mappingKind(mapping[1]);
    else if (line.startsWith('Rss:')) kinds[kind] += Number(/(\d+)/.exec(line)[1]) / 1024;
  }
  return kinds;
}

// Resident and proportional set sizes in MiB, summed over a process and all its descendants
// (for a Qt web view: the web engine's zygote, renderer, GPU and utility processes).
export function treeMemory(rootPid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i++) for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  let rss = 0;
  let pss = 0;
  // Each process's share, by its Chromium role (renderers are forked from the zygote and keep
  // its command line), so a difference can be placed.
  const byRole = {};
  for (const pid of tree) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const processRss = Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) / 1024;
      const processPss = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) / 1024;
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const role = pid === rootPid ? 'browser' : (args.find((a) => a.startsWith('--type='))?.slice(7) ?? 'other');
      byRole[role] ??= { processes: 0, rss: 0, pss: 0, kinds: {} };
      byRole[role].processes += 1;
      byRole[role].rss += processRss;
      byRole[role].pss += processPss;
      for (const [kind, mib] of Object.entries(residentByKind(pid)))
        byRole[role].kinds[kind] = (byRole[role].kinds[kind] ?? 0) + mib;
      rss += processRss;
      pss += processPss;
    } catch {
      // gone meanwhile
    }
  }
  return { processes: tree.length, rss, pss, byRole };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs, digits) => `${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)}`;

// Prints both series and the ratio of each studio run to the bare run beside it.
export function printSideBySide(label, unit, studio, bare, names = ['studio', 'bare']) {
  const fmt = (xs) => `median ${median(xs).toFixed(0)} ${unit} (${range(xs, 0)})`;
  const ratios = studio.map((s, i) => s / bare[i]);
  console.log(`${names[0]} ${label}: ${fmt(studio)}`);
  console.log(`${names[1]} ${label}: ${fmt(bare)}`);
  console.log(`${label} ratio ${median(ratios).toFixed(2)}× (${range(ratios, 2)}) over ${studio.length} runs each`);
}

export const TICKS = 100; // clock ticks a second in /proc

// Main-thread CPU ticks of a process (its first thread).
export function ticksOf(pid) {
  const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}
// CPU ticks of every thread of every process started by `root`, itself included: for the host,
// its own threads (the recogniser's among them) and all of its web engine's processes (the
// renderer's raster pool, the encoder, the GPU and utility processes). By thread name as well,
// so a difference can be placed.
export function treeTicks(root) {
  let total = 0;
  const byThread = {};
  for (const pid of familyOf(root)) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // gone
    }
    for (const tid of tasks) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const ticks = Number(fields[11]) + Number(fields[12]);
        total += ticks;
        byThread[name] = (byThread[name] ?? 0) + ticks;
      } catch {
        // gone
      }
    }
  }
  return { total, byThread };
}

// What a tree's threads used between two readings, as per cent of one core over `seconds`, by
// thread name, the busiest first.
export function busiestThreads(before, after, seconds, count = 6) {
  return Object.entries(after.byThread)
    .map(([name, ticks]) => [name, ((ticks - (before.byThread[name] ?? 0)) / TICKS / seconds) * 100])
    .sort((a, b) => b[1] - a[1])
    .slice(0, count);
}

// The cameras the window benchmarks run with: Chromium's fake pattern, which is nearly flat and
// encodes at a fraction of the cost of real footage, and real-content footage of a moving face
// with noise (bench/face_footage.sh, made once and cached under build/).
export function cameras() {
  const footage = execFileSync(new URL('./face_footage.sh', import.meta.url).pathname, { encoding: 'utf8' }).trim();
  return [
    { name: 'fake camera (pattern)', flags: '--use-fake-device-for-media-stream=fps=30 --use-fake-ui-for-media-stream' },
    { name: 'real-content camera (face footage)',
      flags: `--use-fake-device-for-media-stream --use-fake-ui-for-media-stream --use-file-for-fake-video-capture=${footage}` },
  ];
}

// The processes started by `root`, itself included.
function familyOf(root) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      parents.set(pid, readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
    } catch {
      // gone
    }
  }
  const family = new Set([String(root)]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, parent] of parents)
      if (!family.has(pid) && family.has(parent)) (family.add(pid), (grew = true));
  }
  return family;
}
// The host's web engine renderer that has worked most so far: the studio page's. Renderers
// forked by the engine's zygote keep its command line; other programs on the machine run
// renderers of their own.
export function busiestRenderer(host) {
  let best = { pid: 0, ticks: -1 };
  for (const pid of familyOf(host)) {
    try {
      if (!/--type=(renderer|zygote)/.test(readFileSync(`/proc/${pid}/cmdline`, 'utf8'))) continue;
      const ticks = ticksOf(pid);
      if (ticks > best.ticks) best = { pid, ticks };
    } catch {
      // gone
    }
  }
  return best.pid;
}

// Whether the stage shows live output: the demo's as the canvas it is painted on, other engines'
// as a playing video.
export const STAGE_LIVE = `(() => {
  const v = document.querySelector('.stage-frame [data-feed="ai"]');
  return v instanceof HTMLCanvasElement ? v.isConnected : !!v && !v.paused && v.readyState >= 2;
})()`;
