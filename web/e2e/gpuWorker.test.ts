// The GPU worker engine against the real reference worker on loopback, handed out by the real
// backend: the picture stream the worker asks for, WebRTC, the fall-back, a live mode switch and
// the worker going away.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './support/browser';
import { signInThroughPreferences } from './support/signIn.mjs';
import { serveDist } from './support/staticServer';
import { startBackend, type RunningBackend } from './support/backendServer';
import { startWorker } from './support/workerProcess';
import { openStudio, screenshotDir, type StudioPage } from './support/studioPage';

let browser: Browser;
// Its camera shows a face (a persona portrait), so that the worker does its real work.
let faceBrowser: Browser;
// A portrait with a white band on either side, so that wherever the stage shows it sharp its edges are bright.
let widePortrait: string;
let site: Awaited<ReturnType<typeof serveDist>>;
let running: Array<{ stop(): Promise<void> }> = [];

// Chromium offers loopback candidates, and not as mDNS names, only when told to.
const LOOPBACK_PEERS = ['--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'];

beforeAll(async () => {
  site = await serveDist();
  browser = await launchChromium({ args: LOOPBACK_PEERS });
  const faceCamera = join(mkdtempSync(join(tmpdir(), 'brivana-face-')), 'face.y4m');
  const portrait = new URL('../../assets/personas/elena.jpg', import.meta.url).pathname;
  execFileSync('ffmpeg', ['-v', 'error', '-loop', '1', '-i', portrait, '-frames:v', '10', '-r', '10',
    '-vf', 'scale=720:720,pad=1280:720:280:0:color=0x556677', '-pix_fmt', 'yuv420p', faceCamera]);
  widePortrait = join(faceCamera, '../wide.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-i', portrait, '-vf', 'pad=1400:1024:188:0:white', widePortrait]);
  faceBrowser = await launchChromium({ args: [...LOOPBACK_PEERS, `--use-file-for-fake-video-capture=${faceCamera}`] });
});
afterAll(async () => {
  await browser?.close();
  await faceBrowser?.close();
  await site?.close();
});
afterEach(async () => {
  await Promise.all(running.map((r) => r.stop()));
  running = [];
});

interface Telemetry {
  state: string;
  fps: number;
  latencyMs: number;
  resolution: string;
}

let accounts = 0;

// A worker with these flags, a backend that hands it out with its token (or `token`), and a studio
// signed in to that backend.
async function studioWithWorker(workerArgs: string[] = [], initScript?: () => void, on = browser, token?: string) {
  const worker = await startWorker(workerArgs);
  const backend: RunningBackend = await startBackend({ gpuWorkerUrl: worker.url, gpuWorkerToken: token ?? worker.token });
  running.push(worker, backend);
  const studio = await openStudio(on, site.url, initScript ? { initScript } : {});
  running.push({ stop: () => studio.context.close() });
  const { page } = studio;
  await signInThroughPreferences(page, { server: backend.url, email: `gpu-${++accounts}@example.com`, createAccount: true });
  const offers: string[] = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/offer')) offers.push(r.url());
  });
  return { worker, backend, studio, page, offers };
}

async function pressGoLive(studio: StudioPage) {
  await studio.page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();
}

const connectedToast = (studio: StudioPage) =>
  studio.page.getByText(/^1080p GPU WebRTC connected on .+ \(Primary Face Lock active\)$/).first();

// The live stage's video once it plays: its size, and whether its picture moves on.
async function stageVideo(studio: StudioPage) {
  const { page } = studio;
  await page.waitForFunction(
    () => {
      const v = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]');
      return !!v && v.readyState >= 2 && !v.paused && v.videoWidth > 0;
    },
    undefined,
    { timeout: 20_000 },
  );
  return page.evaluate(async () => {
    const v = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]')!;
    const t0 = v.currentTime;
    await new Promise((r) => setTimeout(r, 1500));
    return { width: v.videoWidth, height: v.videoHeight, advanced: v.currentTime > t0 };
  });
}

const telemetry = (studio: StudioPage) => studio.viewModel<{ telemetry: Telemetry }>().then((v) => v.telemetry);

// Records the width of every WebP picture the page sends on a WebSocket (read from the VP8 or
// VP8L header) in window.sentWidths.
function recordSentPictureWidths() {
  const widths: number[] = [];
  (window as unknown as { sentWidths: number[] }).sentWidths = widths;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (this: WebSocket, data: Parameters<WebSocket['send']>[0]) {
    if (data instanceof Blob) {
      // In the order sent; 0 until the header has been read.
      const index = widths.push(0) - 1;
      void data.arrayBuffer().then((buffer) => {
        const b = new Uint8Array(buffer);
        const chunk = String.fromCharCode(b[12]!, b[13]!, b[14]!, b[15]!);
        if (chunk === 'VP8 ') widths[index] = (b[26]! | (b[27]! << 8)) & 0x3fff;
        else if (chunk === 'VP8L') widths[index] = 1 + (b[21]! | ((b[22]! & 0x3f) << 8));
        else if (chunk === 'VP8X') widths[index] = 1 + (b[24]! | (b[25]! << 8) | (b[26]! << 16));
      });
    }
    return send.call(this, data);
  };
}

describe('the GPU worker engine', () => {
  it('goes straight to the picture stream when the worker asks for it, and takes another portrait while live', async () => {
    const { worker, studio, page, offers } = await studioWithWorker();
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    const health = await worker.health();
    expect(await connectedToast(studio).textContent()).toContain(String(health.gpu));
    expect(health).toMatchObject({ wsFastPath: true, avatar: true, mode: 'liveportrait', streaming: true });
    // The painter's canvas: 1280×720, showing the worker's pictures.
    expect(await stageVideo(studio)).toEqual({ width: 1280, height: 720, advanced: true });
    await page.waitForFunction(() => {
      const t = window.brivana!.host.getViewModel().telemetry;
      return t.state === 'live' && t.resolution !== '1920x1080' && t.fps > 0;
    });
    const t = await telemetry(studio);
    expect(t.latencyMs).toBeGreaterThanOrEqual(10);
    expect(offers).toEqual([]);
    await page.screenshot({ path: `${screenshotDir}gpu-picture-stream.png` });

    // Another portrait while live goes to the worker as its new avatar.
    const uploads: string[] = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/set-avatar')) uploads.push(r.method());
    });
    await page.getByRole('button', { name: /^Elena,/ }).click();
    await page.getByText('Swapped live 1080p GPU avatar to Elena').waitFor();
    expect(uploads).toEqual(['POST']);
  });

  it('gives the worker a huge uploaded portrait as the library’s 1024 px copy, which becomes its face', async () => {
    const huge = join(mkdtempSync(join(tmpdir(), 'brivana-huge-')), 'huge-8000.png');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=0x8899aa:s=8000x8000', '-frames:v', '1', huge]);
    const { studio, page } = await studioWithWorker();
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    const answers: Array<{ status: number; body: { width?: number; height?: number } }> = [];
    page.on('response', (r) => {
      if (r.url().endsWith('/api/set-avatar')) void r.json().then((body) => answers.push({ status: r.status(), body }));
    });
    await page.getByTestId('avatar-picker').setInputFiles(huge);
    await page.getByText('Swapped live 1080p GPU avatar to huge-8000.png').waitFor({ timeout: 20_000 });
    await expect.poll(() => answers).toEqual([{ status: 200, body: expect.objectContaining({ width: 1024, height: 1024 }) }]);
  });

  it('plays the worker’s WebRTC video on the stage', async () => {
    const { worker, studio, page, offers } = await studioWithWorker(['--webrtc']);
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    expect(await connectedToast(studio).textContent()).toContain(String((await worker.health()).gpu));
    expect(offers).toHaveLength(1);
    // The worker's own track (640×360 VP8), not a canvas of the studio's.
    expect(await stageVideo(studio)).toEqual({ width: 640, height: 360, advanced: true });
    await page.waitForFunction(() => window.brivana!.host.getViewModel().telemetry.resolution === '640x360', undefined, {
      timeout: 10_000,
    });
    expect((await telemetry(studio)).fps).toBeGreaterThan(0);
    await page.screenshot({ path: `${screenshotDir}gpu-webrtc.png` });
  });

  it('falls back to the picture stream within the arrival wait when the worker refuses offers', async () => {
    const { studio, offers } = await studioWithWorker(['--no-ws-fast-path']);
    const pressed = Date.now();
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    expect(Date.now() - pressed).toBeLessThan(7500);
    expect(offers).toHaveLength(1);
    expect(await stageVideo(studio)).toMatchObject({ width: 1280, height: 720 });
    const view = await studio.viewModel<{ toasts: Array<{ tone: string }> }>();
    expect(view.toasts.filter((t) => t.tone === 'error')).toEqual([]);
  });

  it('ends a WebRTC attempt whose ICE never connects at the arrival wait, tells the worker, and streams pictures', async () => {
    const { worker, studio, page, offers } = await studioWithWorker(['--webrtc']);
    // Neither side learns an address of the other: no connectivity check can ever succeed.
    const withoutCandidates = (sdp: string) => sdp.replace(/^a=candidate:.*\r?\n/gm, '');
    let sessionId = '';
    await page.route('**/api/offer', async (route) => {
      const offer = JSON.parse(route.request().postData() ?? '{}') as { sdp: string };
      const response = await route.fetch({ postData: JSON.stringify({ ...offer, sdp: withoutCandidates(offer.sdp) }) });
      const answer = (await response.json()) as { sdp: string; sessionId: string };
      sessionId = answer.sessionId;
      await route.fulfill({ response, json: { ...answer, sdp: withoutCandidates(answer.sdp) } });
    });
    const disconnects: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/disconnect/')) disconnects.push(r.url());
    });
    const pressed = Date.now();
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    expect(Date.now() - pressed).toBeGreaterThan(7500);
    expect(offers).toHaveLength(1);
    expect(disconnects).toEqual([expect.stringMatching(new RegExp(`/api/disconnect/${sessionId}\\?token=${worker.token}$`))]);
    expect(sessionId).not.toBe('');
    expect(await stageVideo(studio)).toMatchObject({ width: 1280, height: 720 });
    expect(await page.evaluate(() => window.brivana!.host.getViewModel().toasts.some((t) => t.tone === 'error'))).toBe(false);
  });

  it('sends pictures of the new mode’s width after a live mode switch', async () => {
    const { worker, studio, page } = await studioWithWorker([], recordSentPictureWidths);
    const sentWidths = () => page.evaluate(() => (window as unknown as { sentWidths: number[] }).sentWidths.slice());
    await expect(page.getByRole('group', { name: 'RTX 4090 live avatar mode' }).isVisible()).resolves.toBe(true);
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    await page.waitForFunction(() => (window as unknown as { sentWidths: number[] }).sentWidths.filter((w) => w > 0).length >= 3);
    expect(new Set((await sentWidths()).filter((w) => w > 0))).toEqual(new Set([320]));

    // How many pictures had gone when the click reached the page.
    await page.evaluate(() => {
      const w = window as unknown as { sentWidths: number[]; sentAtClick: number };
      document.addEventListener('click', () => (w.sentAtClick ??= w.sentWidths.length), { capture: true });
    });
    await page.getByRole('button', { name: 'HD Face Swap' }).click();
    const before = await page.evaluate(() => (window as unknown as { sentAtClick: number }).sentAtClick);
    await page.getByText('Switched to HD Face Swap (GPEN-256 Sharpener)').waitFor();
    expect(await page.getByRole('button', { name: 'HD Face Swap' }).getAttribute('aria-pressed')).toBe('true');
    expect((await worker.health()).mode).toBe('faceswap_hd');
    await page.waitForFunction(
      (n) => (window as unknown as { sentWidths: number[] }).sentWidths.slice(n).includes(640),
      before,
    );
    const after = (await sentWidths()).slice(before).filter((w) => w > 0);
    // Only the picture being encoded at the click may still be of the old width.
    expect(after.slice(1).filter((w) => w !== 640), `widths sent after the click: ${after}`).toEqual([]);

    await page.getByRole('button', { name: 'Full Avatar' }).click();
    await page.getByText('Switched to Full Avatar (Exact Face, Skin, Hair & Clothes)').waitFor();
    expect((await worker.health()).mode).toBe('liveportrait');
  });

  it('fits a picture that is not 16:9 over a dark blurred copy, and lets a 16:9 one fill the stage', async () => {
    const { worker, studio, page } = await studioWithWorker([], undefined, faceBrowser);
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    const form = new FormData();
    form.append('image', new Blob([readFileSync(widePortrait)], { type: 'image/jpeg' }), 'avatar.jpg');
    expect((await fetch(`${worker.url}/api/set-avatar`, { method: 'POST', body: form, headers: worker.authorization })).ok).toBe(
      true,
    );
    // Brightest and mean luma of a strip of the stage's picture, x from and to in fractions of the width.
    const luma = (from: number, to: number) =>
      page.evaluate(
        ([from, to]) => {
          const v = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]')!;
          const c = document.createElement('canvas');
          c.width = 320;
          c.height = 180;
          const ctx = c.getContext('2d')!;
          ctx.drawImage(v, 0, 0, 320, 180);
          const x0 = Math.round(from! * 320);
          const data = ctx.getImageData(x0, 0, Math.round(to! * 320) - x0, 180).data;
          let max = 0;
          let sum = 0;
          for (let i = 0; i < data.length; i += 4) {
            const y = 0.299 * data[i]! + 0.587 * data[i + 1]! + 0.114 * data[i + 2]!;
            max = Math.max(max, y);
            sum += y;
          }
          return { max, mean: sum / (data.length / 4) };
        },
        [from, to],
      );
    // Full Avatar answers in the portrait's proportions (1400:1024, at least 360 tall).
    await page.waitForFunction(() => window.brivana!.host.getViewModel().telemetry.resolution === '492x360', undefined, {
      timeout: 20_000,
    });
    await page.waitForTimeout(500);
    // The white band is at the stage's edge only in the backdrop, which is darkened to 45 %; the
    // fitted picture's band is bright.
    const backdrop = await luma(0, 0.04);
    const band = await luma(0.13, 0.2);
    expect(backdrop.max).toBeLessThan(0.45 * 255 + 10);
    expect(backdrop.mean).toBeGreaterThan(0.45 * 255 - 25);
    expect(band.mean).toBeGreaterThan(230);
    await page.screenshot({ path: `${screenshotDir}gpu-full-avatar-backdrop.png` });

    // HD Face Swap answers in the camera's 16:9: the camera's own grey margin reaches the edge.
    await page.getByRole('button', { name: 'HD Face Swap' }).click();
    await page.waitForFunction(() => window.brivana!.host.getViewModel().telemetry.resolution === '640x360');
    await page.waitForTimeout(500);
    const margin = await luma(0, 0.15);
    expect(Math.abs(margin.mean - (0.299 * 0x55 + 0.587 * 0x66 + 0.114 * 0x77))).toBeLessThan(12);
    await page.screenshot({ path: `${screenshotDir}gpu-face-swap.png` });
  });

  it('reaches the worker only with the token the backend hands out, on every request and the stream', async () => {
    const { worker, studio, page } = await studioWithWorker(['--webrtc']);
    const toWorker: Array<{ url: string; authorization?: string }> = [];
    page.on('request', (r) => {
      if (r.url().startsWith(worker.url)) toWorker.push({ url: r.url(), authorization: r.headers()['authorization'] });
    });
    const streams: string[] = [];
    page.on('websocket', (ws) => streams.push(ws.url()));
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    const paths = toWorker.map((r) => new URL(r.url).pathname);
    expect(paths).toEqual(expect.arrayContaining(['/health', '/api/set-mode', '/api/set-avatar', '/api/offer']));
    for (const r of toWorker) expect(r.authorization, r.url).toBe(`Bearer ${worker.token}`);
    await page.getByRole('button', { name: 'Stop Live' }).click();
    await expect.poll(() => toWorker.filter((r) => r.url.includes('/api/disconnect/')).map((r) => new URL(r.url).search)).toEqual([
      `?token=${worker.token}`,
    ]);
    expect(streams).toEqual([]);
    expect(await worker.health()).toMatchObject({ streaming: false });
    expect(await worker.health()).not.toHaveProperty('sessionId');
  });

  it('streams pictures with the token in the stream’s address', async () => {
    const { worker, studio, page } = await studioWithWorker();
    const streams: string[] = [];
    page.on('websocket', (ws) => streams.push(ws.url()));
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    expect(streams).toEqual([`${worker.url.replace('http://', 'ws://')}/ws/stream?token=${worker.token}`]);
    expect(await worker.health()).toMatchObject({ streaming: true });
  });

  it('cannot reach a worker whose token the backend does not have', async () => {
    const { worker, studio, page } = await studioWithWorker([], undefined, browser, 'not-the-workers-token-0123456789');
    await pressGoLive(studio);
    await page.getByText(`Cannot reach your GPU WebRTC Worker at ${worker.url}. Verify your RunPod or Vast.ai pod is running.`).waitFor();
    expect(await worker.health()).toMatchObject({ avatar: false, streaming: false });
  });

  it('tells the user when the worker goes away while live, and the next Go Live stops everything', async () => {
    const { worker, studio, page } = await studioWithWorker();
    await pressGoLive(studio);
    await connectedToast(studio).waitFor({ timeout: 20_000 });
    await stageVideo(studio);
    await worker.stop('SIGKILL');
    await page.getByText('GPU HD stream closed unexpectedly.').waitFor();
    expect((await telemetry(studio)).state).toBe('error');
    await page.screenshot({ path: `${screenshotDir}gpu-worker-gone.png` });

    await pressGoLive(studio);
    await page.getByText(`Cannot reach your GPU WebRTC Worker at ${worker.url}. Verify your RunPod or Vast.ai pod is running.`).waitFor();
    const view = await studio.viewModel<{ telemetry: Telemetry; rawStream: string | null; aiStream: string | null }>();
    expect(view.telemetry.state).toBe('error');
    expect(view.rawStream).toBeNull();
    expect(view.aiStream).toBeNull();
  });
});
