// The voice in the real window (Chromium 102 in Qt): a persona preview plays to its end, the
// shared output takes an output device, and with the microphone playing the recorded sentence each
// phrase goes through the reference backend to a loopback fake of the vendor and its converted
// audio plays.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { resolve } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, startHostAtHome, startWindowManager, type RunningHost } from '../support/hostProcess';
import { startBackend, type RunningBackend } from '../support/backendServer';
import { mp3Of, startVendorApis } from '../support/vendorApis.mjs';

const fixture = resolve(__dirname, '../fixtures/welcome-to-the-show.wav');

let windowManager: ChildProcess | undefined;
let host: RunningHost;
let backend: RunningBackend;
let vendor: Awaited<ReturnType<typeof startVendorApis>>;

beforeAll(async () => {
  // ElevenLabs as its reference has it, answering the recorded sentence as MP3.
  vendor = await startVendorApis({ keys: { elevenlabs: 'host-test-key' }, audio: () => mp3Of(fixture) });
  backend = await startBackend({ vendorKeys: { elevenlabs: 'host-test-key' }, vendorBaseUrls: { elevenlabs: vendor.urls.elevenlabs } });
  windowManager = startWindowManager();
  host = await startHostAtHome(fakeMedia(fixture));
});
afterAll(async () => {
  await host?.stop();
  windowManager?.kill();
  await backend?.stop();
  await vendor?.close();
});

const voice = (field: string) => `window.brivana.host.getViewModel().voice.${field}`;

describe('the voice in the desktop window', () => {
  it('previews, routes and converts live speech', async () => {
    const page = host.page;
    // Every start of playback on an element, with its volume, once it really plays.
    await page.evaluate(`(() => {
      window.playing = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        const volume = this.volume;
        if (!this.src.startsWith('data:')) this.addEventListener('playing', () => window.playing.push(volume), { once: true });
        return play.call(this);
      };
    })()`);
    await page.evaluate(
      `window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)}, email: 'host@example.com', password: 'a long enough password', createAccount: true })`,
    );
    await page.waitFor('window.brivana.host.getViewModel().signedIn');
    expect(await page.evaluate<boolean>(`typeof HTMLMediaElement.prototype.setSinkId === 'function'`)).toBe(true);

    await page.evaluate(`window.brivana.host.dispatch({ type: 'playVoicePreview', source: 'persona', personaId: 'demo-creator' })`);
    await page.waitFor(`${voice('playingVoiceKey')} === 'demo-creator'`);
    await page.waitFor(`${voice('playingVoiceKey')} === null`, 30_000);
    expect(await page.evaluate<number[]>('window.playing')).toEqual([1]);

    await page.evaluate(`window.brivana.host.dispatch({ type: 'selectDevice', kind: 'output', deviceId: '' })`);
    await page.waitFor(`window.brivana.host.getViewModel().toasts.some((t) => t.text === 'Voice output routed to: Default Speakers')`);

    await page.evaluate(`window.brivana.host.dispatch({ type: 'toggleAvatarVoice' })`);
    await page.waitFor(`window.brivana.host.getViewModel().toasts.some((t) => t.text === 'Brivana Live Voice active (exact words preserved)')`);
    await page.waitFor(`window.playing.includes(0.85)`, 40_000);
    expect(vendor.calls.some((c) => c.path.startsWith('/v1/speech-to-speech/') && c.status === 200)).toBe(true);
    await page.evaluate(`window.brivana.host.dispatch({ type: 'toggleAvatarVoice' })`);
    expect(await page.evaluate<boolean>(voice('translationActive'))).toBe(false);
  });
});
