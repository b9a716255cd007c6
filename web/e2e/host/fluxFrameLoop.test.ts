// The Flux frame loop in the real window: signed in to a loopback fake of the backend, the fixed
// fal address pointed at a loopback fake of the realtime service, Go Live paints the service's
// pictures on the stage, and closing the window's session ends the connection.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { startHost, startWindowManager } from '../support/hostProcess';
import { FLUX_MODEL, jpegSize, startFakeBackend, startFakeFalService } from '../support/fakeFal';
import { screenshotDir } from '../support/studioPage';

let windowManager: ChildProcess | undefined;
beforeAll(() => {
  windowManager = startWindowManager();
});
afterAll(() => {
  windowManager?.kill();
});

async function until(condition: () => boolean | Promise<boolean>, timeoutMs: number): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 100));
  }
}

const FAKE_MEDIA = { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream --use-fake-ui-for-media-stream' };

describe('the Flux frame loop in the window', () => {
  it('goes live with the service pictures painted on the stage and closes the connection on Stop', async () => {
    const backend = await startFakeBackend();
    const fal = await startFakeFalService();
    const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')), FAKE_MEDIA);
    try {
      const { page } = host;
      await page.evaluate(fal.redirect);
      await page.evaluate(`window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)},
        email: 'flux@example.com', password: 'a long enough password', createAccount: false })`);
      await page.waitFor('window.brivana.host.getViewModel().signedIn');
      await page.evaluate(`[...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
        .find((b) => b.textContent.includes('Go Live')).click()`);
      await page.waitFor(`[...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Brivana Cloud HD Live streaming'))`);
      await page.waitFor(`(() => {
        const v = document.querySelector('video[data-feed="ai"]');
        return !!v && v.readyState >= 2 && !v.paused && v.videoWidth === 1280 && v.videoHeight === 720;
      })()`);
      // The service's red square in the middle of the stage.
      await until(
        () =>
          page.evaluate<boolean>(`new Promise((resolve) => {
            const v = document.querySelector('video[data-feed="ai"]');
            v.requestVideoFrameCallback(() => {
              const c = document.createElement('canvas');
              c.width = 16; c.height = 9;
              const ctx = c.getContext('2d');
              ctx.drawImage(v, 0, 0, 16, 9);
              const [r, g] = ctx.getImageData(8, 4, 1, 1).data;
              resolve(r > 200 && g < 60);
            });
          })`),
        30_000,
      );
      expect(fal.requests.length).toBeGreaterThan(0);
      const first = fal.requests[0]!;
      expect(first.url).toBe(`/${FLUX_MODEL}?fal_jwt_token=fal-jwt-1`);
      expect(first.message).toMatchObject({ num_inference_steps: 4, image_size: 'square', seed: 42 });
      const jpeg = Buffer.from(String(first.message.image_url).split(',')[1]!, 'base64');
      expect(jpegSize(jpeg)).toEqual({ width: 512, height: 512 });
      expect(backend.tokenAsks[0]).toEqual({ authorization: 'Bearer tok-flux', body: { app: FLUX_MODEL } });
      const view = await page.evaluate<{ state: string; latencyMs: number }>('window.brivana.host.getViewModel().telemetry');
      expect(view.state).toBe('live');
      expect(view.latencyMs).toBeGreaterThanOrEqual(60);
      const { data } = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
      writeFileSync(join(screenshotDir, 'host-flux-live.png'), Buffer.from(data, 'base64'));

      await page.evaluate(`[...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
        .find((b) => b.textContent.includes('Stop Live')).click()`);
      await until(() => fal.closes === 1, 10_000);
    } finally {
      await host.stop();
      await fal.close();
      await backend.close();
    }
  });
});
