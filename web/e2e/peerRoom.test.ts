// Two studios in one private room through the real local backend: each plays the other's live
// output, picture and sound, and leaving and rejoining work on both sides.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { serveDist } from './support/staticServer';
import { startBackend, type RunningBackend } from './support/backendServer';
import { goLive, openStudio, screenshotDir, type StudioPage } from './support/studioPage';

let browser: Browser;
let site: Awaited<ReturnType<typeof serveDist>>;
let backend: RunningBackend;

beforeAll(async () => {
  site = await serveDist();
  browser = await launchChromium();
  backend = await startBackend();
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
  await backend?.stop();
});

// A camera of one flat colour and a microphone of one steady tone, so each side can tell whose
// picture and sound it receives.
interface FakeDevices {
  colour: [number, number, number];
  tone: number;
}
const GREEN: FakeDevices = { colour: [30, 220, 60], tone: 440 };
const BLUE: FakeDevices = { colour: [40, 70, 240], tone: 1500 };

function fakeDevicesScript({ colour, tone }: FakeDevices): string {
  return `(() => {
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 360;
      const ctx = canvas.getContext('2d');
      const paint = () => {
        ctx.fillStyle = 'rgb(${colour.join(',')})';
        ctx.fillRect(0, 0, 640, 360);
      };
      paint();
      setInterval(paint, 40);
      const stream = canvas.captureStream(25);
      if (constraints && constraints.audio) {
        const audio = new AudioContext();
        const oscillator = audio.createOscillator();
        oscillator.frequency.value = ${tone};
        const out = audio.createMediaStreamDestination();
        oscillator.connect(out);
        oscillator.start();
        out.stream.getAudioTracks().forEach((t) => stream.addTrack(t));
      }
      return stream;
    };
  })();`;
}

async function openPeer(devices: FakeDevices | null): Promise<StudioPage> {
  const studio = await openStudio(browser, site.url, {
    width: 960,
    height: 640,
    initScript: [
      `localStorage.setItem('brivana.settings.v1', JSON.stringify({ vpsUrl: ${JSON.stringify(backend.url)} }));`,
      devices ? fakeDevicesScript(devices) : '',
    ].join('\n'),
  });
  if (devices) {
    await goLive(studio);
    // Each hears the other's microphone tone, which leaves the studio only while the avatar
    // voice is off (it starts with the microphone on).
    await studio.page.getByRole('button', { name: 'Stop Voice' }).click();
    await studio.page.getByText('Avatar voice stopped').waitFor();
  }
  await studio.page.getByRole('tab', { name: 'Call' }).click();
  return studio;
}

const statusStrip = (page: Page) => page.locator('.room-status');
const waitForStatus = (page: Page, text: string) =>
  page.waitForFunction((t) => document.querySelector('.room-status')?.textContent === t, text, { timeout: 30_000 });

async function connect(page: Page, typed: string) {
  await page.getByLabel("Or enter a partner's room code").fill(typed);
  await page.getByRole('button', { name: 'Connect Private Room' }).click();
}

// The mean colour of a few frames of the remote feed, once it plays.
function remoteColour(page: Page): Promise<[number, number, number]> {
  return page.evaluate(async () => {
    const video = document.querySelector<HTMLVideoElement>('video[data-feed="peer"]')!;
    const sums = [0, 0, 0];
    let count = 0;
    const canvas = document.createElement('canvas');
    canvas.width = 32;
    canvas.height = 18;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    for (let frame = 0; frame < 5; frame++) {
      await new Promise((resolve) => video.requestVideoFrameCallback(resolve));
      ctx.drawImage(video, 0, 0, 32, 18);
      const data = ctx.getImageData(8, 4, 16, 10).data; // the middle, away from the tile and vignette
      for (let i = 0; i < data.length; i += 4) {
        sums[0] += data[i]!;
        sums[1] += data[i + 1]!;
        sums[2] += data[i + 2]!;
        count++;
      }
    }
    return sums.map((s) => s / count) as [number, number, number];
  });
}

// The loudest frequency of the remote feed's sound, in Hz.
function remoteTone(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const video = document.querySelector<HTMLVideoElement>('video[data-feed="peer"]')!;
    const audio = new AudioContext();
    const analyser = audio.createAnalyser();
    analyser.fftSize = 4096;
    audio.createMediaStreamSource(video.srcObject as MediaStream).connect(analyser);
    const bins = new Float32Array(analyser.frequencyBinCount);
    let loudest = 0;
    // Until the sound has arrived: silence has no peak worth the name.
    for (let attempt = 0; attempt < 50; attempt++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      analyser.getFloatFrequencyData(bins);
      let peak = 0;
      for (let i = 1; i < bins.length; i++) if (bins[i]! > bins[peak]!) peak = i;
      if (bins[peak]! > -60) {
        loudest = (peak * audio.sampleRate) / analyser.fftSize;
        break;
      }
    }
    await audio.close();
    return loudest;
  });
}

async function waitForRemoteFeed(page: Page) {
  await page.waitForFunction(
    () => {
      const video = document.querySelector<HTMLVideoElement>('video[data-feed="peer"]');
      return !!video && !video.paused && !video.muted && video.readyState >= 2 && video.videoWidth > 0;
    },
    undefined,
    { timeout: 30_000 },
  );
}

const dominant = ([, g, b]: [number, number, number]) => (g > b + 40 ? 'green' : b > g + 40 ? 'blue' : 'neither');

describe('the private peer room', () => {
  it('two live studios see and hear each other; the first waits again when the second leaves and offers to a third', async () => {
    const first = await openPeer(GREEN);
    const code = (await first.viewModel<{ roomCode: string }>()).roomCode;
    expect(code).toMatch(/^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$/);
    await first.page.getByRole('button', { name: 'Connect Private Room' }).click();
    await waitForStatus(first.page, `Status: waiting — Room ${code} ready`);
    expect(await first.page.getByRole('button', { name: 'Leave Room' }).isVisible()).toBe(true);

    const second = await openPeer(BLUE);
    await connect(second.page, code.toLowerCase());
    expect(await second.page.getByLabel("Or enter a partner's room code").inputValue()).toBe(code);

    await Promise.all([waitForRemoteFeed(first.page), waitForRemoteFeed(second.page)]);
    await waitForStatus(first.page, 'Status: connected — Peer connected');
    await expect(statusStrip(second.page).getAttribute('class')).resolves.toContain('ok');
    expect(dominant(await remoteColour(first.page))).toBe('blue');
    expect(dominant(await remoteColour(second.page))).toBe('green');
    const [firstHears, secondHears] = await Promise.all([remoteTone(first.page), remoteTone(second.page)]);
    expect(Math.abs(firstHears - BLUE.tone), `first hears ${firstHears} Hz`).toBeLessThan(30);
    expect(Math.abs(secondHears - GREEN.tone), `second hears ${secondHears} Hz`).toBeLessThan(30);
    await first.page.screenshot({ path: `${screenshotDir}peer-room-first.png` });
    await second.page.screenshot({ path: `${screenshotDir}peer-room-second.png` });

    await second.page.getByRole('button', { name: 'Leave Room' }).click();
    await waitForStatus(second.page, 'Status: disconnected');
    await waitForStatus(first.page, 'Status: waiting — Peer left room');
    await expect(first.page.locator('video[data-feed="peer"]').count()).resolves.toBe(0);
    await expect(second.page.locator('video[data-feed="peer"]').count()).resolves.toBe(0);
    expect(await second.page.getByRole('button', { name: 'Connect Private Room' }).isVisible()).toBe(true);

    // A newcomer who is not live still receives the first studio's output: the first offers again.
    const third = await openPeer(null);
    await connect(third.page, code);
    await waitForRemoteFeed(third.page);
    await waitForStatus(first.page, 'Status: connected — Peer connected');
    expect(dominant(await remoteColour(third.page))).toBe('green');

    for (const studio of [first, second, third]) {
      expect(studio.errors).toEqual([]);
      await studio.context.close();
    }
  }, 180_000);

  it('a code typed as " room10 " meets the partner who typed ROOM10', async () => {
    const first = await openPeer(null);
    // Typed, then Enter in the field.
    await first.page.getByLabel("Or enter a partner's room code").fill(' room10 ');
    await first.page.getByLabel("Or enter a partner's room code").press('Enter');
    await waitForStatus(first.page, 'Status: waiting — Room ROOM10 ready');
    const second = await openPeer(null);
    await connect(second.page, 'ROOM10');
    await waitForStatus(second.page, 'Status: connected — Room ROOM10 ready');
    await waitForStatus(first.page, 'Status: connected — Peer connected');

    // A code the backend cannot take is refused with its reason, and the studio can try again.
    await second.page.getByRole('button', { name: 'Leave Room' }).click();
    await connect(second.page, 'ROOM 10');
    await waitForStatus(second.page, 'Status: error — Invalid room code: use 1 to 12 characters without spaces.');
    await expect(statusStrip(second.page).getAttribute('class')).resolves.toContain('warn');
    await second.page.getByRole('button', { name: 'Connect Private Room' }).waitFor();
    for (const studio of [first, second]) await studio.context.close();
  });

  it('copies the room code with a check mark for a moment, and an empty code not at all', async () => {
    const studio = await openPeer(null);
    const { page } = studio;
    await studio.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const code = (await studio.viewModel<{ roomCode: string }>()).roomCode;
    await page.getByRole('button', { name: 'Copy room code' }).click();
    await page.getByRole('button', { name: 'Room code copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code);
    await page.getByRole('button', { name: 'Copy room code' }).waitFor({ timeout: 2500 });

    await page.getByRole('button', { name: 'Generate new room code' }).click();
    const fresh = (await studio.viewModel<{ roomCode: string }>()).roomCode;
    expect(fresh).not.toBe(code);
    expect(await page.locator('.room-code-value').textContent()).toBe(fresh);

    await page.evaluate(() => navigator.clipboard.writeText('untouched'));
    await page.getByLabel("Or enter a partner's room code").fill('');
    expect(await page.locator('.room-code-value').textContent()).toBe('------');
    await page.getByRole('button', { name: 'Copy room code' }).click();
    await page.waitForTimeout(300);
    expect(await page.getByRole('button', { name: 'Room code copied' }).count()).toBe(0);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('untouched');

    await page.getByRole('button', { name: 'Connect Private Room' }).click();
    await page.getByText('Enter or generate a room code first').waitFor();
    await studio.context.close();
  });
});
