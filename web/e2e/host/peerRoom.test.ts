// Two desktop studios on one machine, both signed in to the local backend: one generates a room
// code, the other types it, each window plays the other's live output with its sound, and
// leaving is clean on both sides.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, saveScreenshot, startHostAtHome, startWindowManager, xdotool, type RunningHost } from '../support/hostProcess';
import { startSecretService, type SecretService } from '../support/secretService';
import { startBackend, type RunningBackend } from '../support/backendServer';

let windowManager: ChildProcess | undefined;
let secrets: SecretService;
let backend: RunningBackend;
beforeAll(async () => {
  windowManager = startWindowManager();
  secrets = startSecretService();
  backend = await startBackend();
});
afterAll(async () => {
  windowManager?.kill();
  secrets?.stop();
  await backend?.stop();
});

function startStudio(): Promise<RunningHost> {
  return startHostAtHome({ ...secrets.env, ...fakeMedia() });
}

const evaluate = <T>(host: RunningHost, expression: string) => host.page.evaluate<T>(expression);
const view = <T>(host: RunningHost, path: string) => evaluate<T>(host, `window.brivana.host.getViewModel().${path}`);
const buttonNamed = (text: string) =>
  `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
const statusText = `document.querySelector('.room-status')?.textContent`;

async function press(host: RunningHost, text: string): Promise<void> {
  await host.page.waitFor(buttonNamed(text));
  await evaluate(host, `${buttonNamed(text)}.click()`);
}

// Waits for the expression; a timeout says what both studios showed.
async function settle(host: RunningHost, expression: string, timeoutMs = 30_000): Promise<void> {
  await host.page.waitFor(expression, timeoutMs).catch(async (e: Error) => {
    const state = await evaluate(host, `JSON.stringify({ status: ${statusText}, toasts: window.brivana.host.getViewModel().toasts.map((t) => t.text) })`);
    throw new Error(`${e.message}\nstudio: ${state}\nhost: ${host.output().slice(-2000)}`);
  });
}

const feedPlaying = `(() => {
  const v = document.querySelector('video[data-feed="peer"]');
  return !!v && !v.paused && !v.muted && v.readyState >= 2 && v.videoWidth > 0;
})()`;

// Whether the peer feed's sound carries anything within fifteen seconds (the fake microphone
// beeps; on a busy machine the first beeps can take seconds to come through).
const feedSounds = `(async () => {
  const stream = document.querySelector('video[data-feed="peer"]').srcObject;
  if (!stream.getAudioTracks().some((t) => t.readyState === 'live')) return false;
  const audio = new AudioContext();
  const analyser = audio.createAnalyser();
  audio.createMediaStreamSource(stream).connect(analyser);
  const samples = new Float32Array(analyser.fftSize);
  let loudest = 0;
  for (let i = 0; i < 150 && loudest <= 0.01; i++) {
    await new Promise((r) => setTimeout(r, 100));
    analyser.getFloatTimeDomainData(samples);
    for (const s of samples) loudest = Math.max(loudest, Math.abs(s));
  }
  await audio.close();
  return loudest > 0.01;
})()`;

async function signUp(host: RunningHost, email: string): Promise<void> {
  await evaluate(
    host,
    `window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)}, email: ${JSON.stringify(email)}, password: 'a long enough password', createAccount: true })`,
  );
  await settle(host, 'window.brivana.host.getViewModel().signedIn');
}

// A real press and release at the centre of an element, as a person clicks.
async function clickCentreOf(host: RunningHost, selector: string): Promise<void> {
  const { x, y } = await evaluate<{ x: number; y: number }>(host, `(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mousePressed', 'mouseReleased'])
    await host.page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
}

// Types as a person does: into the focused field, character by character.
async function typeInto(host: RunningHost, selector: string, text: string): Promise<void> {
  await evaluate(host, `(() => { const f = document.querySelector(${JSON.stringify(selector)}); f.focus(); f.select(); })()`);
  await host.page.send('Input.insertText', { text });
}

describe('the private peer room in the desktop window', () => {
  it('two signed-in studios see and hear each other and leave cleanly', async () => {
    const first = await startStudio();
    const second = await startStudio();
    try {
      await signUp(first, 'ada@example.com');
      await signUp(second, 'grace@example.com');
      for (const host of [first, second]) {
        await press(host, 'Go Live');
        await settle(host, 'window.brivana.host.getViewModel().isLive');
        // Each hears the other's microphone, which leaves the studio only while the avatar voice
        // is off (it starts with the microphone on).
        await press(host, 'Stop Voice');
        await settle(host, '!window.brivana.host.getViewModel().voice.translationActive');
        await press(host, 'Call');
      }

      await press(first, 'Connect Private Room');
      const code = await view<string>(first, 'roomCode');
      await settle(first, `${statusText} === 'Status: waiting — Room ${code} ready'`);

      // The code goes to the system clipboard for the partner, on a real click.
      await clickCentreOf(first, 'button[aria-label="Copy room code"]');
      await settle(first, `document.querySelector('button[aria-label="Room code copied"]')`, 5000);

      await typeInto(second, 'input[placeholder="e.g. BRIVANA84"]', ` ${code.toLowerCase()}`);
      expect(await view<string>(second, 'roomCode')).toBe(` ${code}`);
      await press(second, 'Connect Private Room');

      await settle(first, feedPlaying);
      await settle(second, feedPlaying);
      await settle(first, `${statusText}?.startsWith('Status: connected')`);
      await settle(second, `${statusText}?.startsWith('Status: connected')`);
      expect(await evaluate<boolean>(first, feedSounds)).toBe(true);
      expect(await evaluate<boolean>(second, feedSounds)).toBe(true);
      await saveScreenshot(first, 'host-peer-room-first.png');
      // At the window's smallest size the inspector sits under the stage; the feed still plays there.
      const windowId = xdotool('search', '--sync', '--onlyvisible', '--pid', String(second.process.pid)).split('\n')[0]!;
      xdotool('windowsize', '--sync', windowId, '960', '640');
      await settle(second, 'innerWidth === 960 && innerHeight === 640');
      await evaluate(second, `document.querySelector('video[data-feed="peer"]').scrollIntoView({ block: 'center' })`);
      await settle(second, feedPlaying);
      await saveScreenshot(second, 'host-peer-room-second-960x640.png');

      await press(second, 'Leave Room');
      await settle(second, `${statusText} === 'Status: disconnected'`);
      await settle(first, `${statusText} === 'Status: waiting — Peer left room'`);
      expect(await evaluate<boolean>(first, `!document.querySelector('video[data-feed="peer"]')`)).toBe(true);
      expect(await evaluate<boolean>(second, `!document.querySelector('video[data-feed="peer"]')`)).toBe(true);
      await press(first, 'Leave Room');
      await settle(first, `${statusText} === 'Status: disconnected'`);
      await saveScreenshot(first, 'host-peer-room-left.png');
    } finally {
      await first.stop();
      await second.stop();
    }
  }, 240_000);
});
