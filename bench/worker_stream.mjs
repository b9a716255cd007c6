// The picture stream's round trip as the studio makes it, in Debian's Chromium: draw the camera picture on
// a canvas, encode WebP at the mode's width and quality, send it to the reference worker over its
// WebSocket, decode the answer. Beside it the same loop while the worker has no avatar (it only draws its
// notice: WebP decode and encode with no face work). Prints median and p95 in milliseconds.
//   node bench/worker_stream.mjs BUILD_DIR [pictures]
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startWorker } from './listening_process.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const root = new URL('..', import.meta.url).pathname;
const [build = join(root, 'build/native'), pictures = '100'] = process.argv.slice(2);

const worker = await startWorker(join(build, 'worker/brivana-worker'));

const page = `<!doctype html><canvas id=c></canvas><script>
window.run = async (base, token, count) => {
  const authorization = { Authorization: 'Bearer ' + token };
  const portrait = await createImageBitmap(await (await fetch('/marcus.jpg')).blob());
  const avatar = await (await fetch('/elena.jpg')).blob();
  const ws = new WebSocket(base.replace('http', 'ws') + '/ws/stream?token=' + token);
  ws.binaryType = 'arraybuffer';
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
  const canvas = document.getElementById('c');
  const ctx = canvas.getContext('2d');
  const loop = async (width, quality) => {
    canvas.width = width;
    canvas.height = Math.round(width * 9 / 16);
    const whole = [], wire = [];
    for (let i = 0; i < count + 5; i++) {
      const start = performance.now();
      ctx.fillStyle = '#887766';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      const side = canvas.height * 5 / 6;
      ctx.drawImage(portrait, (canvas.width - side) / 2 + (i % 9) - 4, canvas.height / 10, side, side);
      const bytes = await (await new Promise((r) => canvas.toBlob(r, 'image/webp', quality))).arrayBuffer();
      const sent = performance.now();
      const answer = new Promise((r) => { ws.onmessage = (e) => r(e.data); });
      ws.send(bytes);
      const data = await answer;
      const back = performance.now();
      (await createImageBitmap(new Blob([data], { type: 'image/webp' }))).close();
      if (i >= 5) { whole.push(performance.now() - start); wire.push(back - sent); }
    }
    const figures = (list) => { list.sort((a, b) => a - b); return [list[list.length >> 1], list[Math.min(list.length - 1, Math.floor(list.length * 0.95))]]; };
    return { whole: figures(whole), wire: figures(wire) };
  };
  const modes = [['faceswap_hd', 640, 0.72], ['liveportrait', 320, 0.62]];
  const results = [];
  const setMode = (mode) => fetch(base + '/api/set-mode', { method: 'POST', headers: { 'Content-Type': 'application/json', ...authorization }, body: JSON.stringify({ mode }) });
  for (const [mode, width, quality] of modes) { await setMode(mode); results.push({ mode, width, bare: await loop(width, quality) }); }
  const form = new FormData();
  form.append('image', avatar, 'avatar.jpg');
  await fetch(base + '/api/set-avatar', { method: 'POST', body: form, headers: authorization });
  for (const [i, [mode, width, quality]] of modes.entries()) { await setMode(mode); results[i].worked = await loop(width, quality); }
  ws.close();
  return results;
};
</script>`;
const server = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  if (path === '/') return res.writeHead(200, { 'Content-Type': 'text/html' }).end(page);
  if (path === '/marcus.jpg' || path === '/elena.jpg')
    return res.writeHead(200, { 'Content-Type': 'image/jpeg' }).end(await readFile(join(root, 'assets/personas', path)));
  res.writeHead(404).end();
}).listen(0, '127.0.0.1');
await new Promise((r) => server.on('listening', r));

const browser = await chromium.launch({
  executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
  args: ['--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
});
try {
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  const results = await tab.evaluate(([base, token, count]) => window.run(base, token, count), [worker.url, worker.token, Number(pictures)]);
  const ms = ([median, p95]) => `median ${median.toFixed(1).padStart(5)} ms  p95 ${p95.toFixed(1).padStart(5)} ms`;
  for (const r of results) {
    console.log(`${r.mode.padEnd(13)} ${r.width} px  canvas to decoded answer ${ms(r.worked.whole)}   socket round trip ${ms(r.worked.wire)}`);
    console.log(`${''.padEnd(13)} bare (notice only)  ${ms(r.bare.whole)}   socket round trip ${ms(r.bare.wire)}   ratio ${(r.worked.whole[0] / r.bare.whole[0]).toFixed(2)}`);
  }
} finally {
  await browser.close();
  server.close();
  worker.stop();
}
