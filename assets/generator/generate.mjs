#!/usr/bin/env node
// Draws the studio's pictures as SVG and rasterises them with headless Chromium.
//   node assets/generator/generate.mjs [--only name,name] [--preview DIR]
// --preview also writes PNG copies (handy for viewers that cannot show JPEG).
import { createRequire } from 'node:module';
import { mkdirSync, readFileSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { logoSquare, logoFull, logoIcon } from './lib/logo.mjs';
import { portrait, PERSONAS } from './lib/portrait.mjs';
import { imageSize } from './lib/imagesize.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const assetsDir = resolve(here, '..');
// playwright-core comes from the web package's dev dependencies.
const require = createRequire(resolve(assetsDir, '../web/package.json'));
const { chromium } = require('playwright-core');

const MAX_JPEG_BYTES = 250 * 1024;

const jobs = [
  { out: 'logo.png', w: 1024, h: 1024, type: 'png', transparent: true, svg: () => logoSquare(1024) },
  { out: 'logo-full.jpg', w: 1024, h: 682, type: 'jpeg', svg: () => logoFull(1024, 682) },
  { out: 'logo-icon.jpg', w: 1024, h: 682, type: 'jpeg', svg: () => logoIcon(1024, 682) },
  ...Object.keys(PERSONAS).map((id) => ({
    out: `personas/${id}.jpg`, w: 1024, h: 1024, type: 'jpeg', svg: () => portrait(id),
  })),
  // The same pictures for where they are shown small: a web view holds every picture it shows
  // decoded at its full size (4 MiB at 1024×1024), however small it draws it.
  { out: 'logo-small.png', w: 256, h: 256, type: 'png', transparent: true, svg: () => logoSquare(1024) },
  ...Object.keys(PERSONAS).map((id) => ({
    out: `personas/thumbnails/${id}.jpg`, w: 256, h: 256, type: 'jpeg', svg: () => portrait(id),
  })),
];

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      const p = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (p) return p;
    } catch { /* not on PATH */ }
  }
  throw new Error('Chromium not found on PATH (set CHROMIUM_PATH)');
}

function parseArgs(argv) {
  const o = { only: null, preview: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--only') o.only = argv[++i].split(',');
    else if (argv[i] === '--preview') o.preview = resolve(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return o;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const selected = jobs.filter((j) => !opts.only || opts.only.some((n) => j.out.includes(n)));
  if (selected.length === 0) throw new Error('nothing matches --only');
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const failures = [];
  try {
    for (const job of selected) {
      const page = await browser.newPage({ viewport: { width: job.w, height: job.h }, deviceScaleFactor: 1 });
      const bg = job.transparent ? 'transparent' : '#000';
      await page.setContent(
        `<!doctype html><html><head><style>html,body{margin:0;padding:0;background:${bg};overflow:hidden}svg{display:block;width:100vw;height:100vh}</style></head><body>${job.svg()}</body></html>`,
      );
      await page.evaluate(() => document.fonts.ready);
      // Groups marked data-center="x,y" are moved so their box is centred there.
      await page.evaluate(() => {
        for (const node of document.querySelectorAll('[data-center]')) {
          const [x, y] = node.getAttribute('data-center').split(',').map(Number);
          const b = node.getBBox();
          node.setAttribute('transform', `translate(${x - (b.x + b.width / 2)} ${y - (b.y + b.height / 2)})`);
        }
      });
      const file = join(assetsDir, job.out);
      mkdirSync(dirname(file), { recursive: true });
      const shot = { clip: { x: 0, y: 0, width: job.w, height: job.h }, type: job.type };
      if (job.type === 'jpeg') shot.quality = 88;
      if (job.transparent) shot.omitBackground = true;
      const buf = await page.screenshot(shot);
      writeFileSync(file, buf);
      if (opts.preview) {
        mkdirSync(opts.preview, { recursive: true });
        const pv = join(opts.preview, job.out.replace(/\//g, '_').replace(/\.jpg$/, '.png'));
        writeFileSync(pv, await page.screenshot({ ...shot, type: 'png', quality: undefined }));
      }
      await page.close();

      const size = imageSize(readFileSync(file));
      const bytes = statSync(file).size;
      const problems = [];
      if (size.type !== job.type) problems.push(`type ${size.type}, expected ${job.type}`);
      if (size.width !== job.w || size.height !== job.h) problems.push(`size ${size.width}×${size.height}, expected ${job.w}×${job.h}`);
      if (job.type === 'jpeg' && bytes > MAX_JPEG_BYTES) problems.push(`${bytes} bytes, over ${MAX_JPEG_BYTES}`);
      console.log(`${problems.length ? 'FAIL' : 'ok  '} ${job.out.padEnd(24)} ${size.width}×${size.height} ${(bytes / 1024).toFixed(0)} KB`);
      if (problems.length) failures.push(`${job.out}: ${problems.join('; ')}`);
    }
  } finally {
    await browser.close();
  }
  if (failures.length) {
    console.error(failures.join('\n'));
    process.exit(1);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
