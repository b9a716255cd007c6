// Time from starting the host process to the interface's first paint, over several starts.
//   node bench/first_paint.mjs HOST_EXE [runs]
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const WebSocket = require('ws');
const [exe, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 5);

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
  const value = await new Promise((resolve) => {
    ws.on('message', (d) => {
      const m = JSON.parse(String(d));
      if (m.id === 1) resolve(m.result?.result?.value);
    });
    ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
  });
  ws.close();
  return value;
}

async function once() {
  const port = await freePort();
  const started = Date.now();
  const child = spawn(exe, [], {
    env: { ...process.env, XDG_DATA_HOME: mkdtempSync(join(tmpdir(), 'brivana-bench-')), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` },
    stdio: 'ignore',
  });
  try {
    for (let i = 0; i < 300; i++) {
      try {
        const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
        const page = list.find((t) => t.type === 'page');
        if (page) {
          const paint = await evaluate(
            page.webSocketDebuggerUrl,
            `(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];
                      const mounted = document.querySelector('[data-studio-app]');
                      return p && mounted ? performance.timeOrigin + p.startTime : null; })()`,
          );
          if (paint) return paint - started;
        }
      } catch {
        // not up yet
      }
      await sleep(50);
    }
    throw new Error('no first paint within 15 s');
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
}

const times = [];
for (let i = 0; i < runs; i++) times.push(await once());
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`host start → first contentful paint: median ${median.toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times.at(-1).toFixed(0)} ms over ${runs} starts`);
