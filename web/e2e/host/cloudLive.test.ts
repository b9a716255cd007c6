// The cloud engine's Eden stream in the real window: signed in to the real backend, whose fal
// proxy relays to a loopback fake of fal's live-video bridge, Go Live plays the stream the fake's
// peer sends (at the window's minimum size too) while heartbeats keep the session; a control
// channel that dies while connected ends the session with its message, and closing the window
// sends the session its stop.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { startBackend, type RunningBackend } from '../support/backendServer';
import { saveScreenshot, startHost, startWindowManager, xdotool, type RunningHost } from '../support/hostProcess';
import { startEdenFake, type EdenFake } from '../support/edenFake.mjs';

let windowManager: ChildProcess | undefined;
let fake: EdenFake;
let backend: RunningBackend;
beforeAll(async () => {
  windowManager = startWindowManager();
  fake = await startEdenFake();
  backend = await startBackend(fake.backendConfig);
});
afterAll(async () => {
  windowManager?.kill();
  await backend?.stop();
  await fake?.close();
});

const MEDIA_AND_LOOPBACK_PEERS = {
  QTWEBENGINE_CHROMIUM_FLAGS:
    '--use-fake-device-for-media-stream --use-fake-ui-for-media-stream --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns',
};
const viewModel = 'window.brivana.host.getViewModel()';

// The window, signed in to the backend, with fal's addresses pointed at the fake from its next load.
async function signedInWindow(): Promise<RunningHost> {
  const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')), MEDIA_AND_LOOPBACK_PEERS);
  await host.page.send('Page.enable');
  await host.page.send('Page.addScriptToEvaluateOnNewDocument', { source: fake.redirect });
  await host.page.evaluate('location.reload()');
  await host.page.waitFor('Array.isArray(window.brivanaFalTargets) && document.querySelector("#root [data-studio-app][data-settings-loaded=true]")');
  await host.page.evaluate(
    `window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)}, email: 'eden-${Date.now()}@example.com', password: 'a long enough password', createAccount: true })`,
  );
  await host.page.waitFor(`${viewModel}.providers.fal === true`);
  return host;
}

async function goLive(host: RunningHost): Promise<void> {
  await host.page.evaluate(`window.brivana.host.dispatch({ type: 'startLive' })`);
  await host.page.waitFor(`${viewModel}.toasts.some((t) => /^Brivana Cloud HD Live connected with .+ voice$/.test(t.text))`, 30_000);
  await host.page.waitFor(
    `(() => { const v = document.querySelector('video[data-feed="ai"]'); return !!v && v.readyState >= 2 && !v.paused && v.videoWidth === 832; })()`,
    20_000,
  );
}

const configures = () => fake.control.filter((m) => m.type === 'configure').length;
const stops = () => fake.control.filter((m) => m.type === 'stop').length;

describe('Eden stream in the window', () => {
  it('goes live over fal bridge at the minimum size, keeps its heartbeats, and stops when the window closes', async () => {
    const host = await signedInWindow();
    const stopsBefore = stops();
    try {
      const windowId = xdotool('search', '--sync', '--onlyvisible', '--name', '^Brivana$').split('\n')[0]!;
      xdotool('windowsize', '--sync', windowId, '960', '640');
      await host.page.waitFor('innerWidth === 960 && innerHeight === 640');
      const configured = configures();
      await goLive(host);
      await expect.poll(configures, { timeout: 5000 }).toBe(configured + 1);
      expect(await host.page.evaluate<string[]>('window.brivanaFalTargets.slice(0, 2)')).toEqual([
        'https://fal.run/vast/eden-live-14b-video/ice',
        'https://wma.fal.run/session',
      ]);
      const beats = fake.heartbeats.length;
      await expect.poll(() => fake.heartbeats.length, { timeout: 12_000 }).toBeGreaterThan(beats);
      await saveScreenshot(host, 'host-eden-live-960x640.png');
    } finally {
      await host.stop();
    }
    await expect.poll(stops, { timeout: 10_000 }).toBe(stopsBefore + 1);
  });

  it('ends the session with its message when the control channel dies while connected', async () => {
    const host = await signedInWindow();
    try {
      const configured = configures();
      await goLive(host);
      await expect.poll(configures, { timeout: 5000 }).toBe(configured + 1);
      fake.dropControl();
      await host.page.waitFor(`${viewModel}.toasts.some((t) => t.text === 'Eden Live WebRTC error')`, 10_000);
      expect(await host.page.evaluate<string>(`${viewModel}.telemetry.state`)).toBe('error');
    } finally {
      await host.stop();
    }
  });
});
