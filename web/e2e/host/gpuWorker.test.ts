// The GPU worker engine in the real window: signed in to the real backend, which hands out the
// real worker with its access token, Go Live streams to the worker from the host's own origin and
// shows its pictures; a backend without the worker's token cannot reach it.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, startHost, startWindowManager } from '../support/hostProcess';
import { startBackend } from '../support/backendServer';
import { startWorker } from '../support/workerProcess';
import { screenshotDir } from '../support/studioPage';

let windowManager: ChildProcess | undefined;
beforeAll(() => {
  windowManager = startWindowManager();
});
afterAll(() => {
  windowManager?.kill();
});
let running: Array<{ stop(): Promise<unknown> }> = [];
afterEach(async () => {
  await Promise.all(running.map((r) => r.stop()));
  running = [];
});

let accounts = 0;

// A worker, a backend handing it out with `handOutToken(its token)`, and the window signed in to
// that backend after Go Live, once a toast matches `toast`.
async function goLiveOnWorker(handOutToken: (workerToken: string) => string, toast: string) {
  const worker = await startWorker();
  running.push(worker);
  const backend = await startBackend({ gpuWorkerUrl: worker.url, gpuWorkerToken: handOutToken(worker.token) });
  running.push(backend);
  const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')), fakeMedia());
  running.push(host);
  const { page } = host;
  await page.evaluate(
    `window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)}, email: 'gpu-host-${++accounts}@example.com', password: 'a long enough password', createAccount: true })`,
  );
  await page.waitFor(`window.brivana.host.getViewModel().providers.personalive === true`);
  await page.evaluate(`window.brivana.host.dispatch({ type: 'startLive' })`);
  await page.waitFor(`window.brivana.host.getViewModel().toasts.some((t) => ${toast}.test(t.text))`, 30_000);
  return { worker, page };
}

describe('GPU worker in the window', () => {
  it('goes live from brivana://studio with the token the backend hands out', async () => {
    const { worker, page } = await goLiveOnWorker((token) => token, '/^1080p GPU WebRTC connected on .+ \\(Primary Face Lock active\\)$/');
    const health = await worker.health();
    expect(health).toMatchObject({ streaming: true, avatar: true });
    expect(health).not.toHaveProperty('sessionId');
    await page.waitFor(
      `(() => { const v = document.querySelector('video[data-feed="ai"]'); return !!v && v.readyState >= 2 && v.videoWidth === 1280; })()`,
      20_000,
    );
    // The worker's own pictures, counted by the stream's telemetry (the fixed 1920x1080 is the connect's).
    await page.waitFor(
      `(() => { const t = window.brivana.host.getViewModel().telemetry; return t.fps > 0 && t.resolution !== '1920x1080'; })()`,
      20_000,
    );
    const { data } = await page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
    writeFileSync(join(screenshotDir, 'host-gpu-worker-live.png'), Buffer.from(data, 'base64'));
  });

  it('cannot reach the worker when the backend hands out another token', async () => {
    const { worker } = await goLiveOnWorker(() => 'another-token-0123456789abcdef', '/^Cannot reach your GPU WebRTC Worker at /');
    expect(await worker.health()).toMatchObject({ streaming: false, avatar: false });
  });
});
