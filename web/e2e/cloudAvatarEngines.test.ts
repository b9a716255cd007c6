// The Decart and Simli engines in Chromium, on the test bundle: their kits talk to loopback
// fakes of the vendors' signalling, LiveKit is the bundle's double (a painted remote video), and
// the studio signs in to a fake backend that grants the engine's provider flag.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium } from './support/browser';
import { signInThroughPreferences } from './support/signIn.mjs';
import { serveDist, testDistDir } from './support/staticServer';
import { openStudio, screenshotDir, type StudioPage } from './support/studioPage';
import { startBackend } from './support/backendServer';
import { decartKeyStore, startVendorApis } from './support/vendorApis.mjs';
import { startDecartFake, startFakeBackend, startSimliFake, type DecartFake, type SimliFake } from './support/vendorFakes.mjs';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveDist>>;
let running: Array<() => Promise<void>> = [];

beforeAll(async () => {
  site = await serveDist(testDistDir);
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});
afterEach(async () => {
  await Promise.all(running.map((stop) => stop()));
  running = [];
});

interface View {
  telemetry: { state: string; fps: number; latencyMs: number; resolution: string };
  rawStream: string | null;
}

// A recogniser that hears what the test says through `window.brivanaSay`, while it listens.
function hearsWhatTheTestSays() {
  let listening: OnDemand | null = null;
  class OnDemand {
    continuous = false;
    interimResults = false;
    lang = '';
    onresult: ((e: unknown) => void) | null = null;
    onerror: unknown = null;
    onend: (() => void) | null = null;
    start() {
      listening = this;
    }
    stop() {
      if (listening !== this) return;
      listening = null;
      setTimeout(() => this.onend?.(), 0);
    }
    abort() {
      this.stop();
    }
  }
  Object.assign(window, {
    SpeechRecognition: OnDemand,
    webkitSpeechRecognition: OnDemand,
    brivanaSay: (text: string) => {
      const result = Object.assign([{ transcript: text }], { isFinal: true });
      listening?.onresult?.({ resultIndex: 0, results: [result] });
      return listening !== null;
    },
  });
}

async function studioFor(
  flag: 'decart' | 'simli',
  vendor: DecartFake | SimliFake,
  options: { initScript?: () => void } = {},
) {
  const backend = await startFakeBackend({ [flag]: true }, { [flag]: vendor });
  running.push(backend.close);
  const urls = flag === 'decart' ? { decartRealtimeBaseUrl: vendor.url } : { simliWsUrl: vendor.url };
  const studio = await openStudio(browser, site.url, {
    initScript: `window.brivanaKitTestUrls = ${JSON.stringify(urls)};${options.initScript ? `(${options.initScript.toString()})();` : ''}`,
  });
  running.push(() => studio.context.close());
  const { page } = studio;
  await signInThroughPreferences(page, { server: backend.url, email: 'fake@example.com' });
  return { studio, page, backend };
}

const pressGoLive = (studio: StudioPage) =>
  studio.page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();

const view = (studio: StudioPage) => studio.viewModel<View>();

// The stage's live video plays and its picture moves on.
async function stagePlays(studio: StudioPage): Promise<boolean> {
  await studio.page.waitForFunction(
    () => {
      const v = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]');
      return !!v && v.readyState >= 2 && !v.paused && v.videoWidth > 0;
    },
    undefined,
    { timeout: 15_000 },
  );
  return studio.page.evaluate(async () => {
    const v = document.querySelector<HTMLVideoElement>('video[data-feed="ai"]')!;
    const t0 = v.currentTime;
    await new Promise((r) => setTimeout(r, 800));
    return v.currentTime > t0;
  });
}

async function until(check: () => boolean, what: string, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('the Decart engine', () => {
  it('goes live with the studio credential and model, takes a new prompt live, reports the kit statistics and ends the session when the page goes away', async () => {
    const decart = await startDecartFake();
    running.push(decart.close);
    const { studio, page, backend } = await studioFor('decart', decart.fake);
    // What the double's remote side reports about itself.
    await page.evaluate(() => {
      const double = (window as unknown as { brivanaLiveKitDouble: { stats: object } }).brivanaLiveKitDouble;
      double.stats = { framesPerSecond: 24, currentRoundTripTime: 0.005 };
    });
    await pressGoLive(studio);
    await page.getByText('Brivana Cloud HD Live connected', { exact: true }).waitFor({ timeout: 20_000 });
    expect(await stagePlays(studio)).toBe(true);

    const token = backend.calls.find((c) => c.path === '/api/decart/token');
    expect(token?.authorization).toBe('Bearer session-token');
    const join = decart.fake.connections[0];
    expect(join.pathname).toBe('/v1/stream');
    expect(join.searchParams.get('api_key')).toMatch(/^ek_/);
    expect(JSON.parse(token!.body)).toEqual({ model: 'lucy-2.6' });
    expect(decart.fake.refusals).toEqual([]);
    expect(join.searchParams.get('model')).toBe('lucy-2.6');
    // The kit's statistics become the top bar's figures: its frame rate, and 5 ms raised to 12.
    await page.waitForFunction(() => {
      const t = (window.brivana!.host.getViewModel() as unknown as View).telemetry;
      return t.fps === 24 && t.latencyMs === 12 && t.state === 'live';
    }, undefined, { timeout: 10_000 });

    await studio.dispatch({ type: 'changePrompt', prompt: 'a lighthouse at dusk' });
    await studio.dispatch({ type: 'applyPrompt' });
    await until(
      () => decart.fake.texts.some((t) => t.includes('"type":"prompt"') && t.includes('a lighthouse at dusk')),
      'the live prompt',
    );
    await page.getByText('Applied custom scene & effect live').first().waitFor();

    // The page going away ends the vendor session; the page itself is still open here, so only
    // the engine's own listener can have closed it.
    expect(decart.fake.closes).toBe(0);
    await page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    await until(() => decart.fake.closes > 0, 'the session to close with the page');
  });

  it('stays live through a reconnect after the first key would have expired, with the key the real backend minted', async () => {
    // A Decart second lasts 50 ms here: a key of the default minute dies after 3 s, one of the hour
    // the backend asks for after 3 minutes.
    const keys = decartKeyStore({ msPerSecond: 50 });
    const apis = await startVendorApis({ keys: { decart: 'dct_account_key' }, decart: keys });
    running.push(apis.close);
    const decart = await startDecartFake({ keys });
    running.push(decart.close);
    const backend = await startBackend({ vendorKeys: { decart: 'dct_account_key' }, vendorBaseUrls: { decart: apis.urls.decart } });
    running.push(() => backend.stop());
    const studio = await openStudio(browser, site.url, {
      initScript: `window.brivanaKitTestUrls = ${JSON.stringify({ decartRealtimeBaseUrl: decart.fake.url })};`,
    });
    running.push(() => studio.context.close());
    const { page } = studio;
    await signInThroughPreferences(page, { server: backend.url, email: 'decart@example.com', createAccount: true });
    await pressGoLive(studio);
    await page.getByText('Brivana Cloud HD Live connected', { exact: true }).waitFor({ timeout: 20_000 });
    const minted = Date.now();
    expect(apis.calls.filter((c) => c.vendor === 'decart')).toEqual([
      expect.objectContaining({ method: 'POST', path: '/v1/client/tokens', status: 200 }),
    ]);

    // Past the default lifetime, the network drops the signalling socket; the kit reconnects with
    // the URL (and the key) it first opened.
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, 3500 - (Date.now() - minted))));
    decart.fake.dropConnections();
    await until(() => decart.fake.connections.length >= 2 && decart.fake.texts.filter((t) => t.includes('livekit_join')).length >= 2, 'the kit to reconnect', 20_000);
    await page.waitForFunction(
      () => (window.brivana!.host.getViewModel() as unknown as View).telemetry.state === 'live',
      undefined,
      { timeout: 15_000 },
    );
    expect(decart.fake.refusals).toEqual([]);
    expect(decart.fake.connections[1].searchParams.get('api_key')).toBe(decart.fake.connections[0].searchParams.get('api_key'));
    expect(await stagePlays(studio)).toBe(true);
    expect(studio.errors).toEqual([]);
  });

  it('swaps the face live with its picture and then the prompt that goes with it', async () => {
    const decart = await startDecartFake();
    running.push(decart.close);
    const { studio, page } = await studioFor('decart', decart.fake);
    await pressGoLive(studio);
    await page.getByText('Brivana Cloud HD Live connected', { exact: true }).waitFor({ timeout: 20_000 });
    const before = decart.fake.texts.length;
    await studio.dispatch({ type: 'selectPreset', personaId: 'demo-creator' });
    await page.getByText('Live avatar switched to Elena').waitFor({ timeout: 10_000 });
    const sent = decart.fake.texts.slice(before).map((t) => JSON.parse(t) as { type: string; prompt?: string });
    expect(sent.map((m) => m.type)).toEqual(['set_image', 'prompt']);
    expect(sent[1]!.prompt).toContain('European woman in a cream sweater');
  });

  it('fails with the vendor refusal, stops everything and leaves the error state', async () => {
    const decart = await startDecartFake();
    running.push(decart.close);
    decart.fake.failWith = 'invalid api key';
    const { studio, page } = await studioFor('decart', decart.fake);
    await pressGoLive(studio);
    await page.getByText(/invalid api key/i).first().waitFor({ timeout: 20_000 });
    const after = await view(studio);
    expect(after.telemetry.state).toBe('error');
    expect(after.rawStream).toBeNull();
  });

  it('shows the backend refusal of the credential', async () => {
    const decart = await startDecartFake();
    running.push(decart.close);
    const { studio, page, backend } = await studioFor('decart', decart.fake);
    backend.answer('/api/decart/token', 503, '');
    await pressGoLive(studio);
    await page.getByText('VPS token proxy returned 503', { exact: true }).waitFor({ timeout: 10_000 });
    expect(decart.fake.connections).toHaveLength(0);
    expect((await view(studio)).telemetry.state).toBe('error');
  });
});

describe('the Simli engine', () => {
  it('goes live with the avatar stream, speaks recognised speech as 16 kHz PCM and stops the kit when the page closes', async () => {
    const simli = await startSimliFake();
    running.push(simli.close);
    const { studio, page, backend } = await studioFor('simli', simli.fake, { initScript: hearsWhatTheTestSays });
    // The avatar voice runs when Go Live is pressed: the avatar hears only the speech handed in.
    await studio.dispatch({ type: 'toggleAvatarVoice' });
    await pressGoLive(studio);
    await page.getByText('Simli 30fps Live Avatar connected — speak or translate live!').waitFor({ timeout: 20_000 });
    expect(await stagePlays(studio)).toBe(true);
    expect((await view(studio)).telemetry).toMatchObject({ state: 'live', fps: 30, latencyMs: 120, resolution: '1280x720' });
    const token = backend.calls.find((c) => c.path === '/api/simli/token');
    expect(token?.authorization).toBe('Bearer session-token');
    expect(simli.fake.connections[0].pathname).toBe('/compose/webrtc/livekit');
    expect(simli.fake.connections[0].searchParams.get('session_token')).toBe('simli-session-1');
    expect(simli.fake.refusals).toEqual([]);

    await new Promise((r) => setTimeout(r, 500));
    expect(simli.fake.binaries).toHaveLength(0);
    expect(await page.evaluate(() => (window as unknown as { brivanaSay(t: string): boolean }).brivanaSay('hello from the studio'))).toBe(true);
    // The sentence is synthesised (half a second of 48 kHz stereo at 0.5) and handed to the
    // avatar: its queue cleared, then 8000 samples of 16 kHz PCM in chunks of 6000 bytes.
    await until(() => simli.fake.binaries.reduce((n, b) => n + b.length, 0) >= 16000, 'the avatar speech', 15_000);
    const skip = simli.fake.texts.indexOf('SKIP');
    expect(skip).toBeGreaterThanOrEqual(0);
    expect(simli.fake.binaries.map((b) => b.length)).toEqual([6000, 6000, 4000]);
    const pcm = Buffer.concat(simli.fake.binaries);
    const middle = pcm.readInt16LE(8000);
    expect(Math.abs(middle - 16384)).toBeLessThanOrEqual(2);

    await page.close({ runBeforeUnload: true });
    await until(() => simli.fake.texts.includes('DONE'), 'the kit to stop with the page');
  });

  it('fails with the vendor refusal, stops everything and leaves the error state', async () => {
    const simli = await startSimliFake();
    running.push(simli.close);
    simli.fake.failWith = 'ERROR: avatar unavailable';
    const { studio, page } = await studioFor('simli', simli.fake);
    await pressGoLive(studio);
    await page.getByText('ERROR: avatar unavailable').first().waitFor({ timeout: 20_000 });
    const after = await view(studio);
    expect(after.telemetry.state).toBe('error');
    expect(after.rawStream).toBeNull();
  });
});

describe('the provider flags', () => {
  it('takes what the backend enabled since sign-in at the next Go Live and connection check', async () => {
    const decart = await startDecartFake();
    running.push(decart.close);
    // The fake backend answers every session request with this record as it is then.
    const providers: Record<string, boolean> = {};
    const backend = await startFakeBackend(providers, { decart: decart.fake });
    running.push(backend.close);
    const studio = await openStudio(browser, site.url, {
      initScript: `window.brivanaKitTestUrls = ${JSON.stringify({ decartRealtimeBaseUrl: decart.fake.url })};`,
    });
    running.push(() => studio.context.close());
    const { page } = studio;
    await signInThroughPreferences(page, { server: backend.url, email: 'fake@example.com' });

    // The owner adds a Decart key: Go Live asks once and connects Decart, not the demo.
    providers.decart = true;
    const asked = backend.calls.length;
    await pressGoLive(studio);
    await page.getByText('Brivana Cloud HD Live connected', { exact: true }).waitFor({ timeout: 20_000 });
    expect(backend.calls.slice(asked).filter((c) => c.path === '/api/auth/session')).toHaveLength(1);
    expect(backend.calls.find((c) => c.path === '/api/decart/token')).toBeTruthy();
    await page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Stop Live' }).click();

    // fal too: the settings' chips show it after "Check Service Connection".
    providers.fal = true;
    await page.getByRole('button', { name: 'Open Account and Preferences' }).click();
    const dialog = page.getByRole('dialog', { name: 'Account and Studio Preferences' });
    const previewChips = () => dialog.getByText('Preview', { exact: true }).count();
    const before = await previewChips();
    await dialog.getByRole('button', { name: 'Check Service Connection' }).click();
    await dialog.getByText('Connected to Brivana Cloud').waitFor();
    await expect.poll(previewChips).toBe(before - 1);
    await page.screenshot({ path: `${screenshotDir}provider-flags-refreshed.png` });
  });
});
