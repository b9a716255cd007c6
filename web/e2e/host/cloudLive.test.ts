// The cloud engine's Eden stream in the real window: signed in to the loopback fake of the
// backend, Go Live plays the stream the fake vendor peer sends, and closing the window sends the
// session its stop.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { startHost, startWindowManager } from '../support/hostProcess';
import { startEdenFake, type EdenFake } from '../support/edenFake.mjs';

let windowManager: ChildProcess | undefined;
let fake: EdenFake;
beforeAll(async () => {
  windowManager = startWindowManager();
  fake = await startEdenFake();
});
afterAll(async () => {
  windowManager?.kill();
  await fake?.close();
});

const MEDIA_AND_LOOPBACK_PEERS = {
  QTWEBENGINE_CHROMIUM_FLAGS:
    '--use-fake-device-for-media-stream --use-fake-ui-for-media-stream --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns',
};

describe('Eden stream in the window', () => {
  it('goes live on the fake vendor and stops the session when the window closes', async () => {
    const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')), MEDIA_AND_LOOPBACK_PEERS);
    try {
      await host.page.evaluate(
        `window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(fake.url)}, email: 'eden@example.com', password: 'a long enough password', createAccount: true })`,
      );
      await host.page.waitFor(`window.brivana.host.getViewModel().providers.fal === true`);
      await host.page.evaluate(`window.brivana.host.dispatch({ type: 'startLive' })`);
      await host.page.waitFor(
        `window.brivana.host.getViewModel().toasts.some((t) => /^Brivana Cloud HD Live connected with .+ voice$/.test(t.text))`,
        30_000,
      );
      await host.page.waitFor(
        `(() => { const v = document.querySelector('video[data-feed="ai"]'); return !!v && v.readyState >= 2 && v.videoWidth === 832; })()`,
        20_000,
      );
      expect(fake.control.filter((m) => m.type === 'configure')).toHaveLength(1);
    } finally {
      await host.stop();
    }
    await expect.poll(() => fake.control.filter((m) => m.type === 'stop').length, { timeout: 10_000 }).toBe(1);
  });
});
