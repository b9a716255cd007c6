// The cloud live engine's Eden stream through the real backend's fal proxy to a loopback fake of
// fal's live-video bridge (a real WebRTC peer sending a VP8 clip): Go Live with the anchor and
// description, the heartbeats, a live prompt change, a server error, a refused session, a control
// channel that dies while connected, and closing the page.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { startBackend } from './support/backendServer';
import { launchChromium } from './support/browser';
import { ANCHOR_URL, DESCRIPTION, EDEN_APP, startEdenFake, type EdenFake } from './support/edenFake.mjs';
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

const goLiveButton = (studio: StudioPage) =>
  studio.page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' });

async function liveOnEden(): Promise<{ fake: EdenFake; studio: StudioPage }> {
  const fake = await startEdenFake();
  running.push(fake);
  const backend = await startBackend(fake.backendConfig);
  running.push({ close: () => backend.stop() });
  const studio = await openStudio(browser, site.url, { initScript: fake.redirect });
  running.push({ close: () => studio.context.close() });
  await signInThroughPreferences(studio.page, { server: backend.url, email: 'eden@example.com', createAccount: true });
  await goLiveButton(studio).click();
  await studio.page.getByText(/^Brivana Cloud HD Live connected with .+ voice$/).first().waitFor({ timeout: 30_000 });
  return { fake, studio };
}

const sent = (fake: EdenFake, type: string) => fake.control.filter((m) => m.type === type);
const telemetryState = async (studio: StudioPage) =>
  (await studio.viewModel<{ telemetry: { state: string } }>()).telemetry.state;

describe('Eden stream over fal bridge', () => {
  it('goes live through the proxy with one complete offer, the anchor and description, heartbeats and a prompt change', async () => {
    const { fake, studio } = await liveOnEden();
    const { page } = studio;
    const targets = await page.evaluate(() => (window as unknown as { brivanaFalTargets: string[] }).brivanaFalTargets);
    expect(targets.slice(0, 2)).toEqual([`https://fal.run/${EDEN_APP}/ice`, 'https://wma.fal.run/session']);
    const offer = fake.calls.find((c) => c.host === 'bridge' && c.path === '/session')!;
    expect(offer.status).toBe(200);
    expect(Object.keys(offer.body as object).sort()).toEqual(['app_id', 'sdp', 'type']);
    expect(String((offer.body as { sdp: string }).sdp)).toMatch(/^a=candidate:/m);
    for (const call of fake.calls) {
      expect(call.headers.authorization).toBe(`Key ${fake.falKey}`);
      expect(call.headers['x-fal-target-url']).toBeUndefined();
    }
    const anchor = fake.calls.find((c) => c.path === '/fal-ai/nano-banana/edit')!;
    expect(String((anchor.body as { image_urls: string[] }).image_urls[0])).toMatch(/^data:image\/jpeg;base64,/);

    await expect.poll(() => sent(fake, 'configure').length, { timeout: 5000 }).toBe(1);
    const configure = sent(fake, 'configure')[0];
    expect(configure.image_url).toBe(ANCHOR_URL);
    expect(configure.enable_prompt_expansion).toBe(false);
    expect(String(configure.prompt)).toMatch(new RegExp(`^Raw unedited real-life webcam video of ${DESCRIPTION}\\. `));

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

    // The fake counts only heartbeats that name the session it answered.
    await expect.poll(() => fake.heartbeats.length, { timeout: 12_000 }).toBeGreaterThanOrEqual(1);
    expect(fake.calls.filter((c) => c.path === '/session/heartbeat').every((c) => c.status === 200)).toBe(true);
  });

  it("shows a server error, and a refused session ends in fal's message and stop-all", async () => {
    const { fake, studio } = await liveOnEden();
    const { page } = studio;
    await expect.poll(() => sent(fake, 'configure').length, { timeout: 5000 }).toBe(1);
    fake.say({ type: 'error', error: 'GPU capacity exhausted' });
    await page.getByText('Eden Live: GPU capacity exhausted').waitFor();
    expect(await telemetryState(studio)).toBe('error');
    expect(sent(fake, 'stop')).toEqual([]);

    fake.refuseWith = 'No live capacity right now';
    await goLiveButton(studio).click();
    await page.getByText('No live capacity right now').waitFor({ timeout: 30_000 });
    expect(sent(fake, 'stop').length).toBe(1);
    const view = await studio.viewModel<{ telemetry: { state: string }; rawStream: string | null }>();
    expect(view.telemetry.state).toBe('error');
    expect(view.rawStream).toBeNull();
  });

  it('a control channel that dies while connected ends the session', async () => {
    const { fake, studio } = await liveOnEden();
    await expect.poll(() => sent(fake, 'configure').length, { timeout: 5000 }).toBe(1);
    fake.dropControl();
    await studio.page.getByText('Eden Live WebRTC error').waitFor({ timeout: 10_000 });
    expect(await telemetryState(studio)).toBe('error');
    const beats = fake.heartbeats.length;
    await new Promise((r) => setTimeout(r, 6000));
    expect(fake.heartbeats.length).toBe(beats);
  });

  it('closing the page stops the session', async () => {
    const { fake, studio } = await liveOnEden();
    await expect.poll(() => sent(fake, 'configure').length, { timeout: 5000 }).toBe(1);
    await studio.page.close({ runBeforeUnload: true });
    await expect.poll(() => sent(fake, 'stop').length, { timeout: 10_000 }).toBe(1);
  });
});
