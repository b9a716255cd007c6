// Demo renderer figures in Debian's Chromium with a fake camera: main-thread time per frame
// next to a bare canvas copy, and the output frame rate with and without recording.
//   node bench/demo_frame.mjs   (after: npx vite build --config vite.bench.config.ts in web/)
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const root = new URL('..', import.meta.url).pathname;
const dirs = [join(root, 'build/bench-web'), join(root, 'assets')];
const types = { '.html': 'text/html', '.js': 'text/javascript', '.jpg': 'image/jpeg', '.png': 'image/png' };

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
const browser = await chromium.launch({
  executablePath,
  args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required',
         '--disable-background-networking', '--disable-component-update', '--no-first-run', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1340, height: 840 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/demoFrame.html`);
  await page.waitForFunction(() => window.benchResult || window.benchError, null, { timeout: 120_000 });
  const error = await page.evaluate(() => window.benchError);
  if (error) throw new Error(error);
  const r = await page.evaluate(() => window.benchResult);
  const ms = (x) => `${x.median.toFixed(3)} ms median, ${x.p95.toFixed(3)} ms p95`;
  console.log(`bare camera copy to a 1280x720 canvas: ${ms(r.baseline)}`);
  console.log(`demo renderer frame, synchronous part (camera planes handed to the colour kernel, overlay of tint, tile and vignette): ${ms(r.demo)}`);
  console.log(`core bookkeeping per frame (demoFrame dispatch): ${ms(r.core)}`);
  console.log(`output stream over 10 s: ${r.fpsPlain.toFixed(1)} fps; while recording: ${r.fpsRecording.toFixed(1)} fps`);
} finally {
  await browser.close();
  server.close();
}
