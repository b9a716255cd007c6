// What leaves the studio while the avatar voice speaks for the user, in the real window: the
// microphone plays a recorded sentence, the host recognises it, the reference backend speaks it in
// the avatar's voice. The recording and the partner in the peer room must hear that voice, not the
// sentence; once the voice is switched off (during the same recording and call) they hear the
// microphone again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, saveScreenshot, startHostAtHome, startWindowManager, xdotool, type RunningHost } from '../support/hostProcess';
import { startBackend, type RunningBackend } from '../support/backendServer';
import { screenshotDir } from '../support/studioPage';
import { bestMatch, decodeAudio, energyOutside, envelope, saveSpectrogram, span } from '../support/audioMatch';

const fixture = resolve(__dirname, '../fixtures/welcome-to-the-show.wav');

let windowManager: ChildProcess | undefined;
let backend: RunningBackend;
beforeAll(async () => {
  backend = await startBackend();
  windowManager = startWindowManager();
});
afterAll(async () => {
  windowManager?.kill();
  await backend?.stop();
});

type Studio = RunningHost & { home: string };
const evaluate = <T>(host: RunningHost, expression: string) => host.page.evaluate<T>(expression);
const dispatch = (host: RunningHost, event: object) => evaluate(host, `window.brivana.host.dispatch(${JSON.stringify(event)})`);
const viewModel = 'window.brivana.host.getViewModel()';

async function settle(host: RunningHost, expression: string, timeoutMs = 30_000): Promise<void> {
  await host.page.waitFor(expression, timeoutMs).catch(async (e: Error) => {
    const toasts = await evaluate(host, `JSON.stringify(${viewModel}.toasts.map((t) => t.text))`);
    throw new Error(`${e.message}\ntoasts: ${toasts}\nhost: ${host.output().slice(-2000)}`);
  });
}

async function signUp(host: RunningHost, email: string): Promise<void> {
  await dispatch(host, { type: 'signIn', serverUrl: backend.url, email, password: 'a long enough password', createAccount: true });
  await settle(host, `${viewModel}.signedIn`);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Bytes of a blob as Base64, in slices (a long clip would overflow one argument list).
const base64Of = `async (blob) => {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  for (let at = 0; at < bytes.length; at += 32768) binary += String.fromCharCode(...bytes.subarray(at, at + 32768));
  return btoa(binary);
}`;

// In the speaker's page: each clip the shared voice output plays, and when the recording started.
const traceSpeaker = `(() => {
  const base64Of = ${base64Of};
  window.trace = { clips: [], recordingAt: null };
  const host = window.brivana.host;
  const execute = host.execute;
  host.execute = (command, ...rest) => {
    if (command.type === 'voicePlay' && command.player === 'shared') {
      const entry = { at: Date.now(), base64: null };
      window.trace.clips.push(entry);
      base64Of(window.brivana.blobRegistry.get(command.blob)).then((b) => (entry.base64 = b));
    }
    if (command.type === 'recorderStart') window.trace.recordingAt = Date.now();
    return execute(command, ...rest);
  };
})()`;

// In the partner's page: a recording of the sound the peer feed receives.
const recordPartner = `(() => {
  const base64Of = ${base64Of};
  const stream = document.querySelector('video[data-feed="peer"]').srcObject;
  const recorder = new MediaRecorder(new MediaStream(stream.getAudioTracks()), { mimeType: 'audio/webm;codecs=opus' });
  const chunks = [];
  recorder.ondataavailable = (e) => e.data.size > 0 && chunks.push(e.data);
  const stopped = new Promise((resolve) => (recorder.onstop = resolve));
  recorder.start(250);
  window.partnerTake = {
    startedAt: Date.now(),
    stop: async () => {
      recorder.stop();
      await stopped;
      return base64Of(new Blob(chunks));
    },
  };
})()`;

const buttonNamed = (text: string) =>
  `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
async function press(host: RunningHost, text: string): Promise<void> {
  await settle(host, buttonNamed(text));
  await evaluate(host, `${buttonNamed(text)}.click()`);
}

describe('what leaves the studio while the avatar voice runs', () => {
  it('the recording and the partner carry the avatar voice, not the microphone, until the voice is switched off', async () => {
    const speaker: Studio = await startHostAtHome(fakeMedia(fixture));
    const partner: Studio = await startHostAtHome(fakeMedia());
    try {
      await signUp(speaker, 'speaker@example.com');
      await signUp(partner, 'partner@example.com');
      await evaluate(speaker, traceSpeaker);
      // The speaker's window at its smallest size.
      const windowId = xdotool('search', '--sync', '--onlyvisible', '--pid', String(speaker.process.pid)).split('\n')[0]!;
      xdotool('windowsize', '--sync', windowId, '960', '640');
      await settle(speaker, 'innerWidth === 960 && innerHeight === 640');

      // Go Live starts the avatar voice with the microphone.
      await press(speaker, 'Go Live');
      await settle(speaker, `${viewModel}.isLive && ${viewModel}.voice.translationActive`);

      await press(speaker, 'Call');
      await press(speaker, 'Connect Private Room');
      const code = await evaluate<string>(speaker, `${viewModel}.roomCode`);
      await settle(speaker, `${viewModel}.roomStatus === 'waiting'`);
      await dispatch(partner, { type: 'changeRoomCode', code });
      await press(partner, 'Call');
      await press(partner, 'Connect Private Room');
      await settle(partner, `(() => { const v = document.querySelector('video[data-feed="peer"]'); return !!v && v.srcObject?.getAudioTracks().length > 0; })()`);
      await evaluate(partner, recordPartner);
      const partnerStartedAt = await evaluate<number>(partner, 'window.partnerTake.startedAt');

      await dispatch(speaker, { type: 'toggleRecord' });
      await settle(speaker, `${viewModel}.isRecording`);
      const recordingAt = await evaluate<number>(speaker, 'window.trace.recordingAt');
      await sleep(5_000);
      await saveScreenshot(speaker, 'voice-output-speaker-960x640.png');
      await sleep(10_000);
      // Off while recording and in the call: the same recording and the same call go on.
      const voiceOffAt = Date.now();
      await dispatch(speaker, { type: 'toggleAvatarVoice' });
      await settle(speaker, `!${viewModel}.voice.translationActive && ${viewModel}.isRecording`);
      await sleep(10_000);
      await dispatch(speaker, { type: 'toggleRecord' });
      await settle(speaker, `${viewModel}.toasts.some((t) => t.text === 'Recording saved (.webm)')`, 30_000);
      const partnerTake = Buffer.from(await evaluate<string>(partner, 'window.partnerTake.stop()'), 'base64');
      const clips = (await evaluate<Array<{ at: number; base64: string | null }>>(speaker, 'window.trace.clips')).map((c) => ({
        at: c.at,
        samples: decodeAudio(Buffer.from(c.base64 ?? '', 'base64')),
      }));
      const downloads = join(speaker.home, 'Downloads');
      const recordings = readdirSync(downloads).filter((f) => /^brivana-recording-\d{13}\.webm$/.test(f));
      expect(recordings).toHaveLength(1);
      const recording = join(downloads, recordings[0]!);
      const partnerFile = join(screenshotDir, 'voice-output-partner.webm');
      writeFileSync(partnerFile, partnerTake);
      saveSpectrogram(recording, join(screenshotDir, 'voice-output-recording-spectrogram.png'));
      saveSpectrogram(partnerFile, join(screenshotDir, 'voice-output-partner-spectrogram.png'));

      const played = clips.filter((c) => c.at > recordingAt && c.at < voiceOffAt);
      expect(played.length, 'the avatar voice spoke while recording').toBeGreaterThan(0);
      const source = envelope(decodeAudio(fixture));
      const voices = played.map((c) => envelope(c.samples));
      const takes = [
        { name: 'recording', env: envelope(decodeAudio(recording)), startedAt: recordingAt },
        { name: 'partner', env: envelope(decodeAudio(partnerTake)), startedAt: partnerStartedAt },
      ];
      for (const take of takes) {
        const offAfter = (voiceOffAt - take.startedAt) / 1000;
        const withVoice = span(take.env, 0, offAfter - 0.5);
        const withoutVoice = span(take.env, offAfter + 1.5, Infinity);
        // When each clip played, in seconds of this take, with some slack for the way there.
        const playing = clips.map((c): [number, number] => {
          const from = (c.at - take.startedAt) / 1000;
          return [from - 0.5, from + c.samples.length / 16000 + 0.5];
        });
        const figures = {
          voice: Math.max(...voices.map((v) => bestMatch(withVoice, v))),
          outsideVoice: energyOutside(withVoice, playing),
          sourceAfter: bestMatch(withoutVoice, source),
        };
        console.log(`${take.name}: ${JSON.stringify(figures)}`);
        expect(figures.voice, `${take.name} carries the avatar voice`).toBeGreaterThan(0.85);
        // The microphone's sentence loops on without a pause: carried, it would sound between the clips.
        expect(figures.outsideVoice, `${take.name} carries nothing but the avatar voice`).toBeLessThan(0.05);
        expect(figures.sourceAfter, `${take.name} carries the microphone once the voice is off`).toBeGreaterThan(0.85);
      }
    } finally {
      await speaker.stop();
      await partner.stop();
    }
  }, 240_000);
});
