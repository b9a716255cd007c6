// Saving the live output in the real window: recordings and snapshots reach the user's
// downloads folder, and the studio's pictures load through the one picture loader.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fakeMedia, startHost, startHostAtHome, startWindowManager, type RunningHost } from '../support/hostProcess';
import { screenshotDir } from '../support/studioPage';
import { stageShowsPicture } from '../support/stageOutput';

let windowManager: ChildProcess | undefined;
beforeAll(() => {
  windowManager = startWindowManager();
});
afterAll(() => {
  windowManager?.kill();
});

const view = (host: RunningHost, path: string) => host.page.evaluate(`window.brivana.host.getViewModel().${path}`);
const click = (host: RunningHost, selector: string) =>
  host.page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}); if (!b || b.disabled) throw new Error('no enabled ' + ${JSON.stringify(selector)}); b.click(); })()`);
const toastShown = (text: string) =>
  `window.brivana.host.getViewModel().toasts.some((t) => t.text === ${JSON.stringify(text)})`;

// Waits for the expression; a timeout says what the studio showed and the host printed.
async function settle(host: RunningHost, expression: string, timeoutMs: number): Promise<void> {
  await host.page.waitFor(expression, timeoutMs).catch(async (e: Error) => {
    const state = await host.page.evaluate(`(() => { const v = window.brivana.host.getViewModel();
      return JSON.stringify({ isLive: v.isLive, isRecording: v.isRecording, recordSeconds: v.recordSeconds, telemetry: v.telemetry, toasts: v.toasts.map((t) => t.text) }); })()`);
    throw new Error(`${e.message}\nstudio: ${state}\nhost: ${host.output().slice(-2000)}`);
  });
}

function pngSize(file: string): [number, number] {
  const bytes = readFileSync(file);
  expect(bytes.subarray(1, 4).toString('latin1')).toBe('PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

function probeStreams(file: string): string[] {
  const probe = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file], { encoding: 'utf8' }),
  ) as { streams: Array<{ codec_type: string }> };
  // The whole file decodes, not only its header.
  execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-']);
  return probe.streams.map((s) => s.codec_type).sort();
}

describe('saving the live output in the desktop window', () => {
  it('Go Live, record two seconds and take snapshots: the files are in the downloads folder and play', async () => {
    // The downloads folder is the platform's standard one in the host's private home.
    const host = await startHostAtHome(fakeMedia());
    const downloads = join(host.home, 'Downloads');
    try {
      await click(host, '.dock-live');
      await host.page.waitFor('window.brivana.host.getViewModel().isLive', 30_000);
      await host.page.waitFor(stageShowsPicture);

      await click(host, '.dock-record');
      await settle(host, 'window.brivana.host.getViewModel().recordSeconds >= 2', 15_000);
      await click(host, '.dock-record');
      await settle(host, toastShown('Recording saved (.webm)'), 20_000);

      // A file of the name the next snapshot will get is already there: it is kept.
      mkdirSync(downloads, { recursive: true });
      const pinned = 1_700_000_000_000;
      writeFileSync(join(downloads, `brivana-${pinned}.png`), 'kept');
      // Every success toast shown, even one gone again before the next appears on a slow machine.
      await host.page.evaluate(`(() => { const seen = (window.savedToasts = new Set());
        window.brivana.host.subscribe(() => { for (const t of window.brivana.host.getViewModel().toasts)
          if (t.text === 'Snapshot saved as PNG') seen.add(t.id); }); })()`);
      await host.page.evaluate(`(() => { const real = Date.now; Date.now = () => ${pinned};
        try { window.brivana.host.dispatch({ type: 'takeSnapshot' }); window.brivana.host.dispatch({ type: 'takeSnapshot' }); }
        finally { Date.now = real; } })()`);
      await settle(host, 'window.savedToasts.size === 2', 20_000);
      const shot = (await host.page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' })).data;
      writeFileSync(`${screenshotDir}host-saved.png`, Buffer.from(shot, 'base64'));

      const files = readdirSync(downloads).sort();
      const recordings = files.filter((f) => /^brivana-recording-\d{13}\.webm$/.test(f));
      expect(recordings).toHaveLength(1);
      expect(files.filter((f) => f.endsWith('.png'))).toEqual([
        `brivana-${pinned} (1).png`,
        `brivana-${pinned} (2).png`,
        `brivana-${pinned}.png`,
      ]);
      expect(readFileSync(join(downloads, `brivana-${pinned}.png`), 'utf8')).toBe('kept');
      expect(probeStreams(join(downloads, recordings[0]!))).toEqual(['audio', 'video']);
      expect(pngSize(join(downloads, `brivana-${pinned} (1).png`))).toEqual([1280, 720]);
      expect(pngSize(join(downloads, `brivana-${pinned} (2).png`))).toEqual([1280, 720]);

      // A downloads folder that cannot take the file: the studio says so, with the reason.
      renameSync(downloads, `${downloads}.old`);
      writeFileSync(downloads, 'not a folder');
      await click(host, '[aria-label="Take snapshot"]');
      await host.page.waitFor(
        'window.brivana.host.getViewModel().toasts.some((t) => t.tone === "error" && t.text.startsWith("Snapshot could not be saved: "))',
        20_000,
      );
      const failure = await view(host, 'toasts.find((t) => t.tone === "error").text');
      expect(failure).toBe(`Snapshot could not be saved: the downloads folder ${downloads} cannot be created`);
      expect(readdirSync(`${downloads}.old`)).toHaveLength(files.length);
    } finally {
      await host.stop();
    }
  });

  it('saves none of the files a page of another origin offers from a frame, and a long-named file under a shorter name', async () => {
    // A page of another origin that offers a file of its own, by script and when clicked.
    const outside = createServer((_req, res) =>
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(`<!doctype html><body style="margin:0">
        <a id="get" download="outside.txt" style="display:block;width:100vw;height:100vh">get</a>
        <script>const link = document.getElementById('get');
          link.href = URL.createObjectURL(new Blob(['from outside'])); link.click();</script></body>`),
    );
    await new Promise<void>((resolve) => outside.listen(0, '127.0.0.1', resolve));
    const { port } = outside.address() as { port: number };
    const host = await startHostAtHome();
    const downloads = join(host.home, 'Downloads');
    const saved = () => {
      try {
        return readdirSync(downloads);
      } catch {
        return [];
      }
    };
    try {
      await host.page.evaluate(`new Promise((resolve) => { const frame = document.createElement('iframe');
        frame.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:300px;border:0;z-index:99999';
        frame.onload = resolve; frame.src = 'http://127.0.0.1:${port}/'; document.body.appendChild(frame); })`);
      for (const type of ['mousePressed', 'mouseReleased'])
        await host.page.send('Input.dispatchMouseEvent', { type, x: 150, y: 150, button: 'left', clickCount: 1 });
      await new Promise((resolve) => setTimeout(resolve, 1500));

      // The studio's own file, under a name of 305 characters.
      const name = `${'a'.repeat(300)}.webm`;
      await host.page.evaluate(`(() => { const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob(['from the studio'], { type: 'video/webm' }));
        link.download = ${JSON.stringify(name)}; document.body.appendChild(link); link.click(); link.remove(); })()`);
      const deadline = Date.now() + 20_000;
      while (!saved().some((f) => f.endsWith('.webm')) && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 200));
      await new Promise((resolve) => setTimeout(resolve, 1000));

      const files = saved().filter((f) => !f.endsWith('.crdownload'));
      expect(files).toHaveLength(1);
      expect(files[0]).toMatch(/^a{200,}\.webm$/);
      expect(Buffer.byteLength(files[0]!)).toBeLessThanOrEqual(255);
      expect(readFileSync(join(downloads, files[0]!), 'utf8')).toBe('from the studio');
    } finally {
      await host.stop();
      outside.close();
    }
  });

  it('turns a persona portrait, at its path or its absolute address, into a data URL of the picture', async () => {
    const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')));
    try {
      // What the loader gives for a source (an expression in the page), decoded back into a picture.
      const load = (source: string) =>
        host.page.evaluate<{ type: string; width: number; height: number } | string | null>(`(async () => {
          const url = await window.brivana.portraitToDataUrl(${source});
          if (typeof url !== 'string' || !url.startsWith('data:image/')) return url;
          return new Promise((resolve) => { const img = new Image();
            img.onload = () => resolve({ type: url.slice(5, url.indexOf(';')), width: img.naturalWidth, height: img.naturalHeight });
            img.onerror = () => resolve('undecodable ' + url.slice(0, 40)); img.src = url; });
        })()`);
      const persona = await host.page.evaluate<string>(
        'window.brivana.host.catalogues.personas.find((p) => p.imageUrl.endsWith("/nova.jpg"))?.imageUrl ?? ""',
      );
      expect(persona).toBe('/personas/nova.jpg');
      const portrait = { type: 'image/jpeg', width: 1024, height: 1024 };
      const tiny = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
      const cases: Array<[string, unknown]> = [
        [JSON.stringify(persona), portrait],
        [JSON.stringify(`brivana://studio${persona}`), portrait],
        // A picture file, as an upload gives it.
        [`await new Promise((r) => { const c = document.createElement('canvas'); c.width = 32; c.height = 16; c.toBlob(r, 'image/png'); })`,
          { type: 'image/png', width: 32, height: 16 }],
        // A path the studio does not hold is answered with the entry page: no picture.
        [JSON.stringify('/personas/nobody.jpg'), null],
        ['null', null],
      ];
      for (const [source, expected] of cases) expect(await load(source), source).toEqual(expected);
      expect(await host.page.evaluate(`window.brivana.portraitToDataUrl(${JSON.stringify(tiny)})`)).toBe(tiny);
    } finally {
      await host.stop();
    }
  });
});
