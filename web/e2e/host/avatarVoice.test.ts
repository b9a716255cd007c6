// The live avatar voice without a voice-changing vendor, in the real window: the microphone plays
// the recorded sentence, the host recognises it offline, the reference backend speaks the words in
// the avatar's voice (espeak-ng) and the studio plays them on its shared output, deaf meanwhile.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { resolve } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, startHostAtHome, startWindowManager, type RunningHost } from '../support/hostProcess';
import { startBackend, type RunningBackend } from '../support/backendServer';
import { wordErrorRate } from '../support/wordErrorRate';

const sentence = 'welcome to the show can you hear me';
const fixture = resolve(__dirname, '../fixtures/welcome-to-the-show.wav');

let windowManager: ChildProcess | undefined;
let host: RunningHost;
let backend: RunningBackend;

beforeAll(async () => {
  backend = await startBackend();
  windowManager = startWindowManager();
  host = await startHostAtHome(fakeMedia(fixture));
});
afterAll(async () => {
  await host?.stop();
  windowManager?.kill();
  await backend?.stop();
});

interface Trace {
  spoken: Array<{ text: string; at: number }>;
  playing: Array<{ start: number; end: number | null }>;
}

describe('the live avatar voice in the desktop window', () => {
  it('says what it heard in the avatar voice, and does not hear itself meanwhile', async () => {
    const page = host.page;
    // The texts sent to be spoken, and when the shared output played each answer.
    await page.evaluate(`(() => {
      window.trace = { spoken: [], playing: [] };
      const host = window.brivana.host;
      const execute = host.execute;
      host.execute = (command, ...rest) => {
        if (command.type === 'httpRequest' && command.url.endsWith('/api/translate/speech'))
          window.trace.spoken.push({ text: JSON.parse(command.body).text, at: performance.now() });
        return execute(command, ...rest);
      };
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        if (this.volume === 0.76 && !this.src.startsWith('data:')) {
          const entry = { start: performance.now(), end: null };
          window.trace.playing.push(entry);
          this.addEventListener('ended', () => (entry.end = performance.now()), { once: true });
        }
        return play.call(this);
      };
    })()`);
    await page.evaluate(
      `window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)}, email: 'voice@example.com', password: 'a long enough password', createAccount: true })`,
    );
    await page.waitFor('window.brivana.host.getViewModel().signedIn');

    await page.evaluate(`window.brivana.host.dispatch({ type: 'toggleAvatarVoice' })`);
    await page.waitFor(`window.brivana.host.getViewModel().toasts.some((t) => t.text.startsWith('Avatar Voice live: '))`, 20_000);
    // The sentence loops in the fake microphone: wait until two of its hearings have been spoken
    // and played to their end.
    await page.waitFor(`window.trace.playing.filter((p) => p.end !== null).length >= 2`, 90_000);
    const trace = await page.evaluate<Trace>('window.trace');
    await page.evaluate(`window.brivana.host.dispatch({ type: 'toggleAvatarVoice' })`);

    const rates = trace.spoken.map((s) => wordErrorRate(sentence, s.text));
    console.log(`heard: ${JSON.stringify(trace.spoken.map((s) => s.text))}; word error rates ${rates.map((r) => r.toFixed(2)).join(', ')}`);
    expect(Math.min(...rates)).toBeLessThanOrEqual(0.5);
    // Nothing is sent to be spoken while the studio's own voice plays.
    for (const p of trace.playing) {
      const during = trace.spoken.filter((s) => s.at > p.start && (p.end === null || s.at < p.end));
      expect(during).toEqual([]);
    }
  }, 150_000);
});
