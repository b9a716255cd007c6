import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import { goLive, studioSuite, screenshotDir } from './support/studioPage';
import { meanColour, stagePicture, stageShowsPicture } from './support/stageOutput';

const suite = studioSuite();

describe('going live on the demo engine', () => {
  it('shows the demo look on the stage, painted as the camera moves', async () => {
    const studio = await suite.open();
    const { page } = studio;
    await page.screenshot({ path: `${screenshotDir}stage-idle.png` });
    await expect(page.getByRole('heading', { name: 'Studio Camera Ready' }).isVisible()).resolves.toBe(true);
    await goLive(studio);
    await page.getByText('Demo Preview live · Marcus').waitFor();
    // The stage shows the canvas the painter draws on, at its size, following the camera.
    expect(
      await page.evaluate(() => {
        const output = document.querySelector('.stage-frame [data-feed="ai"]');
        return output instanceof HTMLCanvasElement ? [output.width, output.height] : output?.tagName;
      }),
    ).toEqual([1280, 720]);
    const first = await stagePicture(page);
    await page.waitForTimeout(600);
    expect(await stagePicture(page)).not.toEqual(first);
    await page.waitForFunction(() => document.querySelector('[aria-label="Stream telemetry"]')?.textContent?.includes(' fps'));
    const view = await studio.viewModel<{ telemetry: { state: string; fps: number } }>();
    expect(view.telemetry.state).toBe('live');
    await page.waitForTimeout(1200);
    expect((await studio.viewModel<{ telemetry: { fps: number } }>()).telemetry.fps).toBeGreaterThan(5);
    await page.screenshot({ path: `${screenshotDir}stage-live.png` });

    // The other workspace leaves the session running; back in Live Cam the stage shows it again.
    await page.getByRole('tab', { name: 'Image to Video' }).click();
    await expect(page.locator('[data-feed="ai"]').count()).resolves.toBe(0);
    await page.getByRole('tab', { name: 'Live Cam' }).click();
    await page.waitForFunction(stageShowsPicture);
    const back = await stagePicture(page);
    await page.waitForTimeout(600);
    expect(await stagePicture(page), 'still painted').not.toEqual(back);
    expect((await studio.viewModel<{ telemetry: { state: string } }>()).telemetry.state).toBe('live');
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });

  // The fake camera's picture is bright green; the synthetic stage is dark blue-grey.
  const firstStageFrameGreen = async (page: import('playwright-core').Page) => meanColour(await stagePicture(page))[1]!;

  it.each([
    { camera: 'plays', stage: 'camera', green: (g: number) => g > 80 },
    { camera: 'refuses to play', stage: 'synthetic stage', green: (g: number) => g < 50 },
  ])('when the camera $camera, the first frame on the stage is the $stage', async ({ camera, green }) => {
    const studio = await suite.open();
    const { page } = studio;
    if (camera === 'refuses to play') {
      // Only the renderer's hidden source video is refused; the stage's own element plays.
      await page.evaluate(() => {
        const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
          return this.isConnected ? play.call(this) : Promise.reject(new DOMException('refused', 'NotAllowedError'));
        };
      });
    }
    const frame = firstStageFrameGreen(page);
    await goLive(studio);
    const g = await frame;
    expect(green(g), `mean green ${g}`).toBe(true);
    await studio.context.close();
  });

  it('runs the synthetic stage when there is no webcam', async () => {
    const studio = await suite.open({ noCamera: true });
    await goLive(studio);
    await studio.page.getByText('No webcam detected — running Synthetic Demo Stage').waitFor();
    const view = await studio.viewModel<{ rawStream: string | null; aiStream: string | null }>();
    expect(view.rawStream).toBeNull();
    expect(view.aiStream).not.toBeNull();
    await studio.page.screenshot({ path: `${screenshotDir}stage-synthetic.png` });
    await studio.context.close();
  });
});

describe('recording and snapshot', () => {
  it('a recording stopped from the control bar gives one WebM download with video and audio', async () => {
    const studio = await suite.open();
    const { page } = studio;
    await goLive(studio);
    const downloads: import('playwright-core').Download[] = [];
    page.on('download', (d) => downloads.push(d));
    await page.getByRole('button', { name: 'Rec' }).click();
    await page.getByText('Recording live AI feed…').waitFor();
    await page.getByText(/REC 00:0[12]/).waitFor({ timeout: 5000 });
    await page.waitForTimeout(1500);
    const stageGreen = meanColour(await stagePicture(page))[1]!;
    await page.getByRole('button', { name: 'Stop Live' }).click();
    await page.getByText('Recording saved (.webm)').waitFor();
    await page.waitForTimeout(500);
    expect(downloads).toHaveLength(1);
    const download = downloads[0]!;
    expect(download.suggestedFilename()).toMatch(/^brivana-recording-\d{13}\.webm$/);
    const file = join(mkdtempSync(join(tmpdir(), 'brivana-rec-')), download.suggestedFilename());
    await download.saveAs(file);
    expect(statSync(file).size).toBeGreaterThan(10_000);
    const probe = JSON.parse(
      execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file], { encoding: 'utf8' }),
    ) as { streams: Array<{ codec_type: string; codec_name: string }>; format: { duration?: string } };
    expect(probe.streams.map((s) => s.codec_type).sort()).toEqual(['audio', 'video']);
    // The file knows its own length (about the 3 s recorded), so players can show and seek it.
    expect(Number(probe.format.duration)).toBeGreaterThan(2);
    expect(Number(probe.format.duration)).toBeLessThan(15);
    // The whole file decodes.
    execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-']);
    // It holds what the stage showed (the green camera with the look), recorded from the output
    // stream rather than from the stage's canvas.
    const recorded = execFileSync('ffmpeg', ['-v', 'error', '-ss', '1', '-i', file, '-frames:v', '1', '-vf', 'scale=64:36',
      '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
    const recordedGreen = meanColour([...recorded])[1]!;
    expect(Math.abs(recordedGreen - stageGreen), `recorded ${recordedGreen}, stage ${stageGreen}`).toBeLessThan(25);
    expect((await studio.viewModel<{ recordSeconds: number }>()).recordSeconds).toBe(0);
    await studio.context.close();
  });

  it('a snapshot with the mirror on is the mirror image of the frame', async () => {
    const studio = await suite.open();
    const { page } = studio;
    await goLive(studio);
    await page.waitForFunction(stageShowsPicture);
    expect((await studio.viewModel<{ mirror: boolean }>()).mirror).toBe(true);
    // Freeze the frame so the snapshot and the reference read the same picture: the painter's
    // later paints on the stage canvas are dropped.
    const reference = await page.evaluate(() => {
      const stage = document.querySelector<HTMLCanvasElement>('.stage-frame canvas[data-feed="ai"]')!;
      const context = CanvasRenderingContext2D.prototype;
      for (const name of ['putImageData', 'drawImage'] as const) {
        const paint = context[name] as (...args: unknown[]) => void;
        (context as unknown as Record<string, unknown>)[name] = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
          if (this.canvas !== stage) paint.apply(this, args);
        };
      }
      const c = document.createElement('canvas');
      c.width = stage.width;
      c.height = stage.height;
      c.getContext('2d')!.drawImage(stage, 0, 0);
      return c.toDataURL('image/png');
    });
    const downloadPromise = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Take snapshot' }).click();
    const download = await downloadPromise;
    expect(download.suggestedFilename()).toMatch(/^brivana-\d{13}\.png$/);
    await page.getByText('Snapshot saved as PNG').waitFor();
    const snapshot = `data:image/png;base64,${readFileSync((await download.path())!).toString('base64')}`;
    const result = await page.evaluate(
      async ([ref, snap]) => {
        const load = (src: string) =>
          new Promise<HTMLImageElement>((resolve) => {
            const img = new Image();
            img.onload = () => resolve(img);
            img.src = src;
          });
        const pixels = (img: HTMLImageElement) => {
          const c = document.createElement('canvas');
          c.width = img.width;
          c.height = img.height;
          const ctx = c.getContext('2d')!;
          ctx.drawImage(img, 0, 0);
          return ctx.getImageData(0, 0, c.width, c.height);
        };
        const a = pixels(await load(ref));
        const b = pixels(await load(snap));
        let mirrored = 0;
        let straight = 0;
        const w = a.width;
        for (let y = 5; y < a.height; y += 37) {
          for (let x = 3; x < w; x += 41) {
            const i = (y * w + x) * 4;
            const m = (y * w + (w - 1 - x)) * 4;
            for (let k = 0; k < 3; k++) {
              mirrored += Math.abs(a.data[i + k]! - b.data[m + k]!);
              straight += Math.abs(a.data[i + k]! - b.data[i + k]!);
            }
          }
        }
        return { size: [b.width, b.height], mirrored, straight };
      },
      [reference, snapshot] as const,
    );
    expect(result.size).toEqual([1280, 720]);
    // The mirrored comparison matches closely; the straight one does not.
    expect(result.mirrored).toBeLessThan(result.straight / 10);
    await studio.context.close();
  });
});

describe('recordings that follow each other quickly', () => {
  // Every MediaRecorder the page creates, so the test sees one that is left running.
  const trackRecorders = () => {
    const Recorder = window.MediaRecorder;
    const made: MediaRecorder[] = [];
    (window as unknown as { recorders: MediaRecorder[] }).recorders = made;
    window.MediaRecorder = class extends Recorder {
      constructor(...args: ConstructorParameters<typeof MediaRecorder>) {
        super(...args);
        made.push(this);
      }
    };
  };

  it('a double click on Stop and a fast Stop→Rec→Stop leave no recorder running, and every download decodes', async () => {
    const studio = await suite.open({ initScript: trackRecorders });
    const { page } = studio;
    await goLive(studio);
    const downloads: import('playwright-core').Download[] = [];
    page.on('download', (d) => downloads.push(d));
    const record = page.locator('.dock-record');
    const recorders = () =>
      page.evaluate(() => (window as unknown as { recorders: MediaRecorder[] }).recorders.map((r) => r.state));
    const settled = async (takes: number) => {
      await page.waitForFunction(
        (n) => {
          const made = (window as unknown as { recorders: MediaRecorder[] }).recorders;
          return made.length >= n && made.every((r) => r.state === 'inactive');
        },
        takes,
      );
      await page.waitForFunction(() => !window.brivana!.host.getViewModel().isRecording);
      await page.waitForTimeout(1000);
    };

    await record.click();
    await page.getByText(/REC 00:0[12]/).waitFor({ timeout: 5000 });
    await page.waitForTimeout(1000);
    // The second click lands while the first take is still being written out.
    await record.dblclick();
    await settled(1);

    await record.click();
    await page.getByText(/REC 00:0[12]/).waitFor({ timeout: 5000 });
    await page.waitForTimeout(1000);
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++) window.brivana!.host.dispatch({ type: 'toggleRecord' });
    });
    await settled(2);

    const states = await recorders();
    expect(states.every((s) => s === 'inactive')).toBe(true);
    expect(downloads).toHaveLength(states.length);
    const dir = mkdtempSync(join(tmpdir(), 'brivana-rec-'));
    for (const [i, download] of downloads.entries()) {
      const file = join(dir, `${i}-${download.suggestedFilename()}`);
      await download.saveAs(file);
      const probe = JSON.parse(
        execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file], { encoding: 'utf8' }),
      ) as { streams: Array<{ codec_type: string }>; format: { duration?: string } };
      expect(probe.streams.map((s) => s.codec_type).sort(), file).toEqual(['audio', 'video']);
      expect(Number(probe.format.duration), file).toBeGreaterThan(1);
      execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-']);
    }
    expect((await studio.viewModel<{ isRecording: boolean; recordSeconds: number }>()).recordSeconds).toBe(0);
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });
});

describe('Focus View and the keyboard', () => {
  it('F toggles Focus View, but not while typing, not with Ctrl and not in the other workspace', async () => {
    const studio = await suite.open();
    const { page } = studio;
    const obs = async () => (await studio.viewModel<{ obsMode: boolean }>()).obsMode;
    await goLive(studio);
    await page.keyboard.press('f');
    expect(await obs()).toBe(true);
    await expect(page.getByRole('button', { name: 'Exit Focus View (Esc)' }).count()).resolves.toBe(1);
    await expect(page.locator('header').count()).resolves.toBe(0);
    await expect(page.getByRole('navigation', { name: 'Camera studio controls' }).count()).resolves.toBe(0);
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${screenshotDir}focus-view.png` });
    await page.keyboard.press('F');
    expect(await obs()).toBe(false);

    await page.keyboard.press('Control+f');
    expect(await obs()).toBe(false);

    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'typing-probe';
      document.body.appendChild(input);
    });
    await page.locator('#typing-probe').focus();
    await page.keyboard.type('fff');
    expect(await obs()).toBe(false);
    expect(await page.locator('#typing-probe').inputValue()).toBe('fff');
    await page.locator('#typing-probe').blur();

    await page.getByRole('tab', { name: 'Image to Video' }).click();
    await page.keyboard.press('f');
    expect(await obs()).toBe(false);
    await studio.context.close();
  });

  it('Escape closes Focus View and the preferences drawer together', async () => {
    const studio = await suite.open();
    const { page } = studio;
    await page.getByRole('button', { name: 'Open Account and Preferences' }).click();
    await studio.dispatch({ type: 'enterObsMode' });
    await page.getByRole('dialog', { name: 'Account and Studio Preferences' }).waitFor();
    await page.keyboard.press('Escape');
    const view = await studio.viewModel<{ obsMode: boolean; settingsOpen: boolean }>();
    expect(view).toMatchObject({ obsMode: false, settingsOpen: false });
    await studio.context.close();
  });
});

describe('preferences drawer', () => {
  let stub: Server;
  let stubUrl: string;
  let answer: { status: number; body: string } = { status: 200, body: '{"ok":true}' };
  beforeAll(async () => {
    stub = createServer((req, res) => {
      res.setHeader('Access-Control-Allow-Origin', '*');
      if (req.url !== '/health') return void res.writeHead(404).end();
      res.writeHead(answer.status, { 'Content-Type': 'application/json' }).end(answer.body);
    });
    await new Promise<void>((resolve) => stub.listen(0, '127.0.0.1', resolve));
    stubUrl = `http://127.0.0.1:${(stub.address() as AddressInfo).port}/`;
  });
  afterAll(() => new Promise<void>((resolve) => stub.close(() => resolve())));

  it('checks the connection and shows each of its three results', async () => {
    const studio = await suite.open();
    const { page } = studio;
    await page.evaluate((vpsUrl) => {
      const host = window.brivana!.host;
      host.dispatch({ type: 'settingsSaved', settings: { ...host.getViewModel().settings, vpsUrl } });
    }, stubUrl);
    const cases = [
      { status: 200, body: '{"ok":true,"version":"0.1.0"}', text: 'Connected to Brivana Cloud' },
      { status: 200, body: '{"version":"0.1.0"}', text: 'Unexpected response' },
      { status: 503, body: '{"ok":true}', text: 'Server unreachable' },
    ];
    for (const c of cases) {
      answer = c;
      await page.getByRole('button', { name: 'Open Account and Preferences' }).click();
      const dialog = page.getByRole('dialog', { name: 'Account and Studio Preferences' });
      await dialog.getByRole('button', { name: 'Check Service Connection' }).click();
      await dialog.getByText(c.text).waitFor();
      if (c === cases[0]) await page.screenshot({ path: `${screenshotDir}preferences-drawer.png` });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await page.waitForFunction(() => !window.brivana!.host.getViewModel().settingsOpen);
    }
    // Reopening starts without the previous result; every chip reads Preview while signed out.
    await page.getByRole('button', { name: 'Open Account and Preferences' }).click();
    const dialog = page.getByRole('dialog', { name: 'Account and Studio Preferences' });
    await expect(dialog.getByText('Server unreachable').count()).resolves.toBe(0);
    await expect(dialog.getByText('Preview', { exact: true }).count()).resolves.toBe(4);
    const before = (await studio.viewModel<{ toasts: Array<{ id: string }> }>()).toasts.map((t) => t.id);
    await dialog.getByRole('button', { name: 'Save Preferences' }).click();
    await page.waitForFunction(
      (old) => window.brivana!.host.getViewModel().toasts.some((t) => t.text === 'Preferences saved' && !old.includes(t.id)),
      before,
    );
    expect((await studio.viewModel<{ settingsOpen: boolean }>()).settingsOpen).toBe(false);
    await studio.context.close();
  });
});
