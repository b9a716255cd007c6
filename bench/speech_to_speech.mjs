// From the end of a spoken phrase (the last block above the speech threshold) to the converted
// audio's first sample playing on the shared output, in Debian's Chromium against the reference
// backend and a loopback fake of the vendor that answers at once with a clip. Beside it, the part
// from the request leaving the page to the audio playing: the rest is the capture's closing pause.
//   node bench/speech_to_speech.mjs SERVER_EXE [PHRASES]
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join, extname } from 'node:path';
import { createRequire } from 'node:module';
import { signUp, startBackend } from './listening_process.mjs';
import { mp3Of, startVendorApis } from '../web/e2e/support/vendorApis.mjs';

const [serverExe, phrasesArg] = process.argv.slice(2);
const phrases = Number(phrasesArg ?? 8);
const here = new URL('.', import.meta.url).pathname;
const web = join(here, '../web');
const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
const fixture = join(web, 'e2e/fixtures/welcome-to-the-show.wav');

const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));
// ElevenLabs as its reference has it, answering at once with the recorded sentence as MP3.
const vendor = await startVendorApis({ keys: { elevenlabs: 'bench-key' }, audio: () => mp3Of(fixture) });
const vendorUrl = vendor.urls.elevenlabs;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.jpg': 'image/jpeg', '.svg': 'image/svg+xml' };
const site = createServer((req, res) => {
  const path = join(web, 'dist', new URL(req.url, 'http://x').pathname.replace(/\/$/, '/index.html'));
  if (!existsSync(path)) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' }).end(readFileSync(path));
});
const siteUrl = await listen(site);

const backend = await startBackend(serverExe, { vendorKeys: { elevenlabs: 'bench-key' }, vendorBaseUrls: { elevenlabs: vendorUrl }, logRequests: false });
const backendUrl = backend.url;
await signUp(backendUrl, 'bench@example.com', 'bench password 1');

const executablePath = execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
const browser = await chromium.launch({
  executablePath,
  args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required', `--use-file-for-fake-audio-capture=${fixture}`, '--disable-gpu'],
});
try {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    const w = window;
    w.phraseTimes = [];
    let lastLoud = 0;
    const fetchPlain = w.fetch.bind(w);
    w.fetch = (url, init) => {
      if (String(url).endsWith('/api/voice/speech-to-speech')) w.phraseTimes.push({ end: lastLoud, sent: performance.now(), playing: 0 });
      return fetchPlain(url, init);
    };
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      const entry = w.phraseTimes[w.phraseTimes.length - 1];
      if (this.volume === 0.85 && entry && !entry.playing) this.addEventListener('playing', () => (entry.playing ||= performance.now()), { once: true });
      return play.call(this);
    };
    const watch = setInterval(() => {
      const host = w.brivana?.host;
      if (!host) return;
      clearInterval(watch);
      const dispatchSamples = host.dispatchSamples.bind(host);
      host.dispatchSamples = (info, samples) => {
        let sum = 0;
        for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
        if (Math.sqrt(sum / samples.length) > 0.0085) lastLoud = performance.now();
        dispatchSamples(info, samples);
      };
    }, 5);
  });
  await page.goto(`${siteUrl}/index.html`);
  await page.waitForFunction(() => window.brivana?.host.getViewModel().settingsLoaded);
  await page.evaluate((server) => window.brivana.host.dispatch({ type: 'signIn', serverUrl: server, email: 'bench@example.com', password: 'bench password 1', createAccount: false }), backendUrl);
  await page.waitForFunction(() => window.brivana.host.getViewModel().signedIn);
  await page.evaluate(() => window.brivana.host.dispatch({ type: 'toggleAvatarVoice' }));
  await page.waitForFunction((n) => window.phraseTimes.filter((p) => p.playing).length >= n, phrases, { timeout: 120_000 });
  const times = (await page.evaluate(() => window.phraseTimes)).filter((p) => p.playing && p.end).slice(0, phrases);
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const spread = (v) => `${median(v).toFixed(0)} (${Math.min(...v).toFixed(0)}–${Math.max(...v).toFixed(0)})`;
  console.log(`${times.length} phrases, median ms (min–max)`);
  console.log(`  end of the phrase to its converted audio playing  ${spread(times.map((p) => p.playing - p.end))}`);
  console.log(`  request leaving the page to the audio playing     ${spread(times.map((p) => p.playing - p.sent))}`);
  console.log(`  end of the phrase to the request (closing pause)  ${spread(times.map((p) => p.sent - p.end))}`);
} finally {
  await browser.close();
  backend.stop();
  vendor.close();
  site.close();
}
