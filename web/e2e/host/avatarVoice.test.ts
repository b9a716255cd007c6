// The live avatar voice without a voice-changing vendor, in the real window: the microphone plays
// the recorded sentence, the host recognises it offline, the reference backend speaks the words in
// the avatar's voice (espeak-ng) and the studio plays them on its shared output, deaf meanwhile.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dirname, join, resolve } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, hostExecutable, startHostAtHome, startWindowManager, type RunningHost } from '../support/hostProcess';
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

// The texts sent to be spoken, and when the shared output played each answer.
const traceSpeech = `(() => {
  window.trace = { spoken: [], playing: [], startedAt: 0 };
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
})()`;

// Signed in, the avatar voice started from the stage bar and its trace running.
async function startAvatarVoice(studio: RunningHost, email: string): Promise<void> {
  const page = studio.page;
  await page.evaluate(traceSpeech);
  await page.evaluate(
    `window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)}, email: ${JSON.stringify(email)}, password: 'a long enough password', createAccount: true })`,
  );
  await page.waitFor('window.brivana.host.getViewModel().signedIn');
  await page.evaluate(`window.brivana.host.dispatch({ type: 'toggleAvatarVoice' })`);
  await page.waitFor(`window.brivana.host.getViewModel().toasts.some((t) => t.text.startsWith('Avatar Voice live: '))`, 20_000);
  await page.evaluate('window.trace.startedAt = performance.now()');
}

describe('the live avatar voice in the desktop window', () => {
  it('says what it heard in the avatar voice, and does not hear itself meanwhile', async () => {
    const page = host.page;
    await startAvatarVoice(host, 'voice@example.com');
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

  // The microphone talks on without a pause: the recogniser hands over what it heard every few
  // seconds of listening rather than waiting for a pause that never comes.
  it('speaks a sentence that goes on without a pause, a few seconds at a time', async () => {
    const passage = join(dirname(hostExecutable()), 'continuous-speech.wav');
    const talker = await startHostAtHome(fakeMedia(passage));
    try {
      await startAvatarVoice(talker, 'talker@example.com');
      await talker.page.waitFor('window.trace.spoken.length >= 3', 90_000);
      const trace = await talker.page.evaluate<Trace & { startedAt: number }>('window.trace');
      // How long the recogniser had listened before each request: since the voice started, the
      // last request, or the end of the playback it was deaf during, whichever came last.
      const listened = trace.spoken.slice(0, 3).map((s, i) => {
        const since = Math.max(
          trace.startedAt,
          i > 0 ? trace.spoken[i - 1]!.at : 0,
          ...trace.playing.filter((p) => p.end !== null && p.end < s.at).map((p) => p.end!),
        );
        return s.at - since;
      });
      console.log(`listened ${listened.map((ms) => (ms / 1000).toFixed(1)).join(', ')} s before each request: ${JSON.stringify(trace.spoken.map((s) => s.text))}`);
      for (const ms of listened) expect(ms).toBeLessThan(9000);
    } finally {
      await talker.stop();
    }
  }, 150_000);
});
