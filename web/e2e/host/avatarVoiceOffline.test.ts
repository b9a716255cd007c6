// The live avatar voice in the real window with its backend gone after sign-in: each phrase heard
// says that the backend could not be reached, and the voice stays on for the next one.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { resolve } from 'node:path';
import { fakeMedia, startHostAtHome, type RunningHost } from '../support/hostProcess';
import { startBackend, type RunningBackend } from '../support/backendServer';

const fixture = resolve(__dirname, '../fixtures/welcome-to-the-show.wav');

let host: RunningHost;
let backend: RunningBackend;
beforeAll(async () => {
  backend = await startBackend();
  host = await startHostAtHome(fakeMedia(fixture));
});
afterAll(async () => {
  await host?.stop();
  await backend?.stop();
});

describe('the live avatar voice with the backend down', () => {
  it('says the studio backend could not be reached and keeps listening', async () => {
    const page = host.page;
    await page.evaluate(
      `window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)}, email: 'offline@example.com', password: 'a long enough password', createAccount: true })`,
    );
    await page.waitFor('window.brivana.host.getViewModel().signedIn');
    await backend.stop();

    await page.evaluate(`window.brivana.host.dispatch({ type: 'toggleAvatarVoice' })`);
    const errors = `window.brivana.host.getViewModel().toasts.filter((t) => t.tone === 'error').map((t) => t.text)`;
    await page.waitFor(`${errors}.length > 0`, 60_000);
    expect(await page.evaluate(errors)).toContain('Could not reach the studio backend');
    expect(await page.evaluate(errors)).not.toContain('Live avatar voice failed');
    expect(await page.evaluate('window.brivana.host.getViewModel().voice.translationActive')).toBe(true);
    await page.evaluate(`window.brivana.host.dispatch({ type: 'toggleAvatarVoice' })`);
  }, 90_000);
});
