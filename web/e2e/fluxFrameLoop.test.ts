// The cloud engine's Flux frame loop in the built studio: a loopback fake of the studio backend
// (sign-in with the fal provider and a Flux model, realtime tokens) and, in place of fal's
// realtime socket, a fake on the page's WebSocket route that decodes each msgpack request and
// answers with a red picture, with an error, late, or never.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page, WebSocketRoute } from 'playwright-core';
import { decode, encode } from '@msgpack/msgpack';
import { FLUX_MODEL, fluxAnswer, jpegSize, startFakeBackend, type FakeBackend } from './support/fakeFal';
import { signInThroughPreferences } from './support/signIn.mjs';
import { studioSuite, screenshotDir, type StudioPage } from './support/studioPage';

const suite = studioSuite();

// ---- fal's realtime socket ----

type Answer = 'picture' | 'error' | 'never';

interface Request {
  at: number;
  url: string;
  message: Record<string, unknown>;
}

interface FakeFal {
  requests: Request[];
  closes: number;
  // Requests that arrived while an earlier one was still unanswered.
  overlaps: number;
  // How the next requests are answered, and after how long.
  answer: Answer;
  delayMs: number;
}

async function routeFal(page: Page): Promise<FakeFal> {
  const fal: FakeFal = { requests: [], closes: 0, overlaps: 0, answer: 'picture', delayMs: 60 };
  let unanswered = 0;
  await page.routeWebSocket(/^wss:\/\/fal\.run\//, (ws: WebSocketRoute) => {
    ws.onMessage((data) => {
      const message = decode(typeof data === 'string' ? Buffer.from(data) : data) as Record<string, unknown>;
      fal.requests.push({ at: Date.now(), url: ws.url(), message });
      if (unanswered > 0) fal.overlaps++;
      unanswered++;
      const answer = fal.answer;
      if (answer === 'never') return;
      setTimeout(() => {
        unanswered--;
        const reply = answer === 'error' ? { type: 'x-fal-error', error: 'BAD_INPUT', reason: 'the picture is too dark' } : fluxAnswer();
        ws.send(Buffer.from(encode(reply)));
      }, fal.delayMs);
    });
    ws.onClose(() => fal.closes++);
  });
  return fal;
}

// ---- the studio ----

let backend: FakeBackend;
let opened: StudioPage[] = [];

beforeAll(async () => {
  backend = await startFakeBackend();
});
afterAll(async () => {
  await backend?.close();
});
afterEach(async () => {
  await Promise.all(opened.map((s) => s.context.close().catch(() => {})));
  opened = [];
  backend.tokenAsks = [];
  backend.refuseTokens = false;
});

async function signedInStudio(initScript?: () => void) {
  const studio = await suite.open(initScript ? { initScript } : {});
  opened.push(studio);
  const fal = await routeFal(studio.page);
  const { page } = studio;
  await signInThroughPreferences(page, { server: backend.url, email: 'flux@example.com', createAccount: true });
  return { studio, page, fal };
}

const pressGoLive = (page: Page) =>
  page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();

interface Telemetry {
  state: string;
  fps: number;
  latencyMs: number;
}
const telemetry = (studio: StudioPage) => studio.viewModel<{ telemetry: Telemetry }>().then((v) => v.telemetry);

async function until(condition: () => boolean | Promise<boolean>, timeoutMs = 10_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The average colour of the stage video's centre and of its left edge.
const stageColours = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<{ centre: number[]; edge: number[] }>((resolve) => {
        const video = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]')!;
        video.requestVideoFrameCallback(() => {
          const canvas = document.createElement('canvas');
          canvas.width = 128;
          canvas.height = 72;
          const ctx = canvas.getContext('2d')!;
          ctx.drawImage(video, 0, 0, 128, 72);
          const mean = (x: number, y: number, w: number, h: number) => {
            const d = ctx.getImageData(x, y, w, h).data;
            const sum = [0, 0, 0];
            for (let i = 0; i < d.length; i += 4) for (let c = 0; c < 3; c++) sum[c]! += d[i + c]!;
            return sum.map((s) => Math.round(s / (d.length / 4)));
          };
          resolve({ centre: mean(54, 26, 20, 20), edge: mean(0, 26, 8, 20) });
        });
      }),
  );

describe('the Flux frame loop', () => {
  it('goes live with the generated pictures painted on a playing 1280×720 video', async () => {
    const { studio, page, fal } = await signedInStudio();
    await pressGoLive(page);
    await page.getByText('Brivana Cloud HD Live streaming').waitFor();
    await page.waitForFunction(() => {
      const v = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]');
      return !!v && v.readyState >= 2 && !v.paused && v.videoWidth === 1280 && v.videoHeight === 720;
    });
    await until(() => fal.requests.length >= 4);

    // Each request: the look prompt, a 512×512 JPEG, and the fixed fields; the socket was
    // opened with the token the backend minted for the kit's scope.
    const { message, url } = fal.requests[0]!;
    expect(Object.keys(message).sort()).toEqual(['image_size', 'image_url', 'num_inference_steps', 'prompt', 'seed']);
    expect(message).toMatchObject({ num_inference_steps: 4, image_size: 'square', seed: 42 });
    expect(typeof message.prompt).toBe('string');
    expect((message.prompt as string).length).toBeGreaterThan(0);
    const dataUrl = message.image_url as string;
    expect(dataUrl.startsWith('data:image/jpeg;base64,')).toBe(true);
    expect(jpegSize(Buffer.from(dataUrl.split(',')[1]!, 'base64'))).toEqual({ width: 512, height: 512 });
    expect(backend.tokenAsks[0]).toEqual({ authorization: 'Bearer tok-flux', body: { app: FLUX_MODEL } });
    expect(new URL(url).searchParams.get('fal_jwt_token')).toBe('fal-jwt-1');
    expect(new URL(url).pathname).toBe(`/${FLUX_MODEL}`);
    expect(fal.overlaps).toBe(0);

    // The square result sits sharp in the middle over a darkened, blurred copy of itself.
    await until(async () => {
      const { centre } = await stageColours(page);
      return centre[0]! > 200 && centre[1]! < 60;
    });
    const { edge } = await stageColours(page);
    expect(edge[0]).toBeGreaterThan(edge[1]! + 30);
    expect(edge[0]).toBeLessThan(160);
    const video = page.locator('video[data-feed="ai"]');
    const t0 = await video.evaluate((v: HTMLVideoElement) => v.currentTime);
    await page.waitForTimeout(500);
    expect(await video.evaluate((v: HTMLVideoElement) => v.currentTime)).toBeGreaterThan(t0);

    const figures = await telemetry(studio);
    expect(figures.state).toBe('live');
    expect(figures.latencyMs).toBeGreaterThanOrEqual(60);
    expect(figures.fps).toBeCloseTo(Math.max(1, Math.round(10000 / Math.max(120, figures.latencyMs)) / 10), 5);
    await page.screenshot({ path: `${screenshotDir}flux-live.png` });
    expect(studio.errors).toEqual([]);
  });

  it('sends one request at a time, each after the answer to the last', async () => {
    const { page, fal } = await signedInStudio();
    fal.delayMs = 700;
    await pressGoLive(page);
    await until(() => fal.requests.length >= 4, 15_000);
    expect(fal.overlaps).toBe(0);
    for (let i = 1; i < 4; i++) expect(fal.requests[i]!.at - fal.requests[i - 1]!.at).toBeGreaterThanOrEqual(650);
  });

  it('sends a changed look prompt with the next request', async () => {
    const { page, fal } = await signedInStudio();
    await pressGoLive(page);
    await page.getByText('Brivana Cloud HD Live streaming').waitFor();
    const inspector = page.getByRole('complementary', { name: 'Studio Inspector' });
    await inspector.getByRole('tab', { name: 'Effects' }).click();
    await inspector.getByRole('textbox', { name: /Custom Scene & Outfit Prompt/ }).fill('Neon rain over a night market');
    await inspector.getByRole('button', { name: 'Apply Effect Live' }).click();
    await until(() => fal.requests.some((r) => String(r.message.prompt).includes('Neon rain over a night market')));
    const first = fal.requests.findIndex((r) => String(r.message.prompt).includes('Neon rain'));
    expect(fal.requests.slice(first).every((r) => String(r.message.prompt).includes('Neon rain'))).toBe(true);
    expect(fal.requests.every((r) => Object.keys(r.message).length === 5)).toBe(true);
  });

  it('takes a room chosen while live as the background for the next Go Live, and says it is active', async () => {
    const { page, fal } = await signedInStudio();
    await pressGoLive(page);
    await page.getByText('Brivana Cloud HD Live streaming').waitFor();
    await page.getByRole('button', { name: /^Background: Off/ }).click();
    const panel = page.getByRole('region', { name: 'Virtual background categories' });
    await panel.getByRole('button', { name: 'House', exact: true }).click();
    await panel.getByRole('button', { name: 'Sunlit Loft' }).click();
    await page.getByText('Background active: Sunlit Loft').waitFor();
    expect(await page.getByText('Could not update live background right now').count()).toBe(0);
    await page.getByRole('button', { name: /^Background: Sunlit Loft/ }).waitFor();
    const sent = fal.requests.length;
    await until(() => fal.requests.length > sent + 1);
    expect(fal.requests.every((r) => !String(r.message.prompt).includes('loft'))).toBe(true);
  });

  it('shows an error of the service and goes live again at the next picture', async () => {
    const { studio, page, fal } = await signedInStudio();
    fal.answer = 'error';
    await pressGoLive(page);
    await page.getByText('BAD_INPUT: the picture is too dark').first().waitFor();
    expect((await telemetry(studio)).state).toBe('error');
    const sent = fal.requests.length;
    fal.answer = 'picture';
    await until(() => fal.requests.length > sent, 5_000);
    await until(async () => (await telemetry(studio)).state === 'live');
    expect(studio.errors).toEqual([]);
  });

  it('shows the backend refusing a token', async () => {
    const { studio, page, fal } = await signedInStudio();
    backend.refuseTokens = true;
    await pressGoLive(page);
    await page.getByText('fal is not enabled for this account').first().waitFor();
    expect((await telemetry(studio)).state).toBe('error');
    expect(fal.requests).toEqual([]);
  });

  it('shows the camera until the first answer and gives up on an unanswered request after 4.5 s', async () => {
    const { studio, page, fal } = await signedInStudio();
    // The wait is timed where the studio sends, on the page's clock: the test's receipt of each
    // request adds a delivery delay of its own, longer for the first under load. (The routed
    // sockets are the test runner's own WebSocket class, in place by now.)
    await page.evaluate(() => {
      const sent: number[] = [];
      (window as unknown as { falSends: number[] }).falSends = sent;
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (this: WebSocket, data) {
        if (this.url.startsWith('wss://fal.run/')) sent.push(performance.now());
        return send.call(this, data);
      };
    });
    fal.answer = 'never';
    await pressGoLive(page);
    await until(() => fal.requests.length >= 1);
    // The fake camera's bright green picture, covering the whole stage.
    const { centre, edge } = await stageColours(page);
    expect(centre[1]).toBeGreaterThan(80);
    expect(edge[1]).toBeGreaterThan(80);
    await until(() => fal.requests.length >= 2, 12_000);
    const sends = await page.evaluate(() => (window as unknown as { falSends: number[] }).falSends);
    expect(sends.length).toBeGreaterThanOrEqual(2);
    expect(sends[1]! - sends[0]!).toBeGreaterThanOrEqual(4400);
    expect((await telemetry(studio)).state).toBe('live');
    expect(await page.getByText('Flux Realtime error').count()).toBe(0);
  });

  it('fails Go Live without a 2D canvas and stops everything', async () => {
    const { studio, page, fal } = await signedInStudio(() => {
      // Only the loop's 512×512 input canvas gets no context.
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, ...args: unknown[]) {
        if (this.width === 512 && this.height === 512) return null;
        return (getContext as (...a: unknown[]) => unknown).apply(this, args);
      } as typeof getContext;
    });
    await pressGoLive(page);
    await page.getByText('2D canvas unavailable for live AI rendering.').waitFor();
    await until(async () => {
      const view = await studio.viewModel<{ telemetry: Telemetry; rawStream: string | null }>();
      return view.telemetry.state === 'error' && view.rawStream === null;
    });
    expect(fal.requests).toEqual([]);
  });

  it.each(['pagehide', 'beforeunload'])('closes the connection and the output on %s', async (event) => {
    const { page, fal } = await signedInStudio();
    await pressGoLive(page);
    await until(() => fal.requests.length >= 2);
    await page.evaluate((name) => window.dispatchEvent(new Event(name)), event);
    await until(() => fal.closes === 1);
    await page.waitForFunction(() => {
      const stream = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]')?.srcObject as MediaStream | null;
      return !!stream && stream.getTracks().every((t) => t.readyState === 'ended');
    });
    const sent = fal.requests.length;
    await page.waitForTimeout(800);
    expect(fal.requests.length).toBe(sent);
  });
});
