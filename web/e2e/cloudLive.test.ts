// The cloud live engine's Eden stream against a loopback fake of the backend and of the vendor's
// live-video service (a real WebRTC peer sending a VP8 clip): Go Live, a live prompt change, a
// server error and closing the page.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startEdenFake, type EdenFake } from './support/edenFake.mjs';
import { signInThroughPreferences } from './support/signIn.mjs';
import { serveDist } from './support/staticServer';
import { openStudio, type StudioPage } from './support/studioPage';

// Chromium offers loopback candidates, and not as mDNS names, only when told to.
const LOOPBACK_PEERS = ['--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'];

let browser: Browser;
let site: Awaited<ReturnType<typeof serveDist>>;
let running: Array<{ close(): Promise<void> }> = [];

beforeAll(async () => {
  site = await serveDist();
  browser = await launchChromium({ args: LOOPBACK_PEERS });
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});
afterEach(async () => {
  await Promise.all(running.map((r) => r.close()));
  running = [];
});

async function liveOnEden(): Promise<{ fake: EdenFake; studio: StudioPage }> {
  const fake = await startEdenFake();
  running.push(fake);
  const studio = await openStudio(browser, site.url);
  running.push({ close: () => studio.context.close() });
  const { page } = studio;
  await signInThroughPreferences(page, { server: fake.url, email: 'eden@example.com', createAccount: true });
  await page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();
  await page.getByText(/^Brivana Cloud HD Live connected with .+ voice$/).first().waitFor({ timeout: 30_000 });
  return { fake, studio };
}

const sent = (fake: EdenFake, type: string) => fake.control.filter((m) => m.type === type);

describe('Eden stream', () => {
  it('goes live with the anchor and description, plays the stream and takes a prompt change', async () => {
    const { fake, studio } = await liveOnEden();
    const { page } = studio;
    const anchor = fake.requests.find((r) => r.path === '/api/fal/eden-anchor')!;
    expect(String(anchor.body.webcamFrameDataUrl)).toMatch(/^data:image\/jpeg;base64,/);
    expect(String(anchor.body.avatarImageDataUrl)).toMatch(/^data:image\/jpeg;base64,/);
    const proxy = fake.requests.find((r) => r.path === '/api/fal/proxy')!;
    expect(proxy.headers['x-fal-target-url']).toContain('vast/eden-live-14b-video');

    await expect.poll(() => sent(fake, 'configure').length, { timeout: 5000 }).toBe(1);
    const configure = sent(fake, 'configure')[0];
    expect(configure.image_url).toBe('https://fal.example/anchor.jpg');
    expect(configure.enable_prompt_expansion).toBe(false);
    expect(String(configure.prompt)).toMatch(/^Raw unedited real-life webcam video of a woman with dark hair\. /);

    await page.waitForFunction(
      () => {
        const v = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]');
        return !!v && v.readyState >= 2 && !v.paused && v.videoWidth === 832;
      },
      undefined,
      { timeout: 20_000 },
    );

    await page.keyboard.press('Alt+4');
    await page.getByText('Effect active: Cinema Noir (Alt+4)').waitFor();
    await expect.poll(() => sent(fake, 'prompt').length, { timeout: 5000 }).toBe(1);
    expect(String(sent(fake, 'prompt')[0].prompt)).toContain('black and white cinema noir');

    fake.say({ type: 'stats', generation_fps: 14.26, latency_ms: 91.2 });
    await expect
      .poll(async () => (await studio.viewModel<{ telemetry: { fps: number; latencyMs: number } }>()).telemetry)
      .toMatchObject({ fps: 14.3, latencyMs: 91 });
  });

  it('shows a server error, and a refused session ends in its message and stop-all', async () => {
    const { fake, studio } = await liveOnEden();
    const { page } = studio;
    await expect.poll(() => sent(fake, 'configure').length, { timeout: 5000 }).toBe(1);
    fake.say({ type: 'error', error: 'GPU capacity exhausted' });
    await page.getByText('Eden Live: GPU capacity exhausted').waitFor();
    expect((await studio.viewModel<{ telemetry: { state: string } }>()).telemetry.state).toBe('error');
    expect(sent(fake, 'stop')).toEqual([]);

    fake.refuseWith = 'No live capacity right now';
    await page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();
    await page.getByText('No live capacity right now').waitFor({ timeout: 30_000 });
    expect(sent(fake, 'stop').length).toBe(1);
    const view = await studio.viewModel<{ telemetry: { state: string }; rawStream: string | null }>();
    expect(view.telemetry.state).toBe('error');
    expect(view.rawStream).toBeNull();
  });

  it('closing the page stops the session', async () => {
    const { fake, studio } = await liveOnEden();
    await expect.poll(() => sent(fake, 'configure').length, { timeout: 5000 }).toBe(1);
    await studio.page.close({ runBeforeUnload: true });
    await expect.poll(() => sent(fake, 'stop').length, { timeout: 10_000 }).toBe(1);
  });
});
