// The "Image to Video" workspace end to end against the reference backend: a persona speaks a
// short script in a Studio Preview rendered in the page, which plays, downloads as a WebM with
// video and audio, and stays in the clip row across workspace switches; the reference video's
// size check; and a cloud clip from a (fake) video vendor the backend relays to.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './support/browser';
import { signInThroughPreferences } from './support/signIn.mjs';
import { serveDist } from './support/staticServer';
import { startBackend, type RunningBackend } from './support/backendServer';
import { startVendorApis } from './support/vendorApis.mjs';
import { openStudio, screenshotDir, type StudioPage } from './support/studioPage';
import { startTalkingVideoStub } from './support/talkingVideoStub';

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

async function openWorkspace(studio: StudioPage) {
  await studio.page.getByRole('tab', { name: 'Image to Video' }).click();
  return studio.page.getByRole('region', { name: 'Image to Video Pro Controls' });
}

// The streams and length of a media file, as ffprobe reads them.
function probe(file: string): { streams: { codec_type: string; codec_name: string }[]; format: { duration: string } } {
  return JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name:format=duration', '-of', 'json', file], {
      encoding: 'utf8',
    }),
  );
}

// Decodes every frame and sample: a file that does not decode makes ffmpeg fail.
function decodes(file: string): boolean {
  execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-'], { stdio: 'pipe' });
  return true;
}

// A video vendor on loopback: every model call answers with the address of one small clip,
// which it serves to the page (with CORS, as a vendor's CDN does).
// fal's model endpoint as its reference has it (support/vendorApis.mjs), and a CDN that serves the
// finished clip the model's answer names.
async function fakeVideoVendor() {
  const dir = mkdtempSync(join(tmpdir(), 'brivana-vendor-'));
  const clipFile = join(dir, 'clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-t', '2', '-c:v', 'libvpx-vp9', '-b:v', '200k', '-c:a', 'libopus', '-pix_fmt', 'yuv420p', clipFile]);
  const clip = readFileSync(clipFile);
  const cdn: Server = createServer((req, res) => {
    if (req.method !== 'GET' || req.url !== '/clip.mp4') return void res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': clip.length, 'Access-Control-Allow-Origin': '*' });
    res.end(clip);
  });
  await new Promise<void>((resolve) => cdn.listen(0, '127.0.0.1', resolve));
  const clipUrl = `http://127.0.0.1:${(cdn.address() as AddressInfo).port}/clip.mp4`;
  const fal = await startVendorApis({ keys: { fal: 'fake-video-key' }, videoUrl: clipUrl });
  return {
    url: fal.urls.fal,
    clipUrl,
    clip,
    calls: fal.calls,
    close: async () => {
      await fal.close();
      await new Promise((resolve) => cdn.close(() => resolve(undefined)));
    },
  };
}

describe('Image to Video', () => {
  it('makes a Studio Preview of a persona speaking that plays, downloads and survives a switch to Live Cam', async () => {
    const studio = await openStudio(browser, site.url, { width: 1340, height: 840 });
    const { page } = studio;
    await signInThroughPreferences(page, { server: backend.url, email: 'tv@example.com', createAccount: true });
    const controls = await openWorkspace(studio);

    await controls.getByRole('button', { name: 'Use Marcus (American · Real)' }).click();
    await page.getByText('Loaded Marcus portrait & paired voice').waitFor();
    const script = 'Hello from the studio. This clip was made on this machine.';
    await controls.getByRole('textbox').fill(script);
    await expect(controls.getByText('58/360 chars · ~5s (max 25s)').count()).resolves.toBe(1);
    const generate = controls.getByRole('button', { name: /^Generate ~5s · OmniHuman v1.5$/ });
    await generate.click();
    // Busy while the backend speaks and the preview renders, with its progress.
    await controls.getByRole('button', { name: /Rendering downloadable 720p Studio Preview clip… \d+%/ }).waitFor();
    expect(await controls.locator('.tv-generate').isDisabled()).toBe(true);
    await page.getByText('Studio preview clip generated — ready to play or download.').waitFor({ timeout: 40_000 });

    const player = page.getByRole('region', { name: 'Generated Video Player' });
    await player.getByText('Session Generations (1)').waitFor();
    await player.getByText('Studio Preview Render').waitFor();
    // The clip plays on its own, with sound, for about as long as the speech.
    const played = await page.evaluate(async () => {
      const video = document.querySelector<HTMLVideoElement>('.tv-video')!;
      const started = performance.now();
      while (video.currentTime < 1.5 && performance.now() - started < 10_000) await new Promise((r) => setTimeout(r, 100));
      return {
        duration: video.duration,
        currentTime: video.currentTime,
        audioBytes: (video as HTMLVideoElement & { webkitAudioDecodedByteCount: number }).webkitAudioDecodedByteCount,
        width: video.videoWidth,
        height: video.videoHeight,
      };
    });
    const view = await studio.viewModel<{ talkingVideo: { clips: { id: string; outputLabel: string }[] } }>();
    const seconds = Number(/([\d.]+)s$/.exec(view.talkingVideo.clips[0]!.outputLabel)![1]);
    expect(seconds).toBeGreaterThan(3);
    expect(seconds).toBeLessThan(8);
    expect(played.currentTime).toBeGreaterThan(1.5);
    expect(played.audioBytes).toBeGreaterThan(0);
    expect(Math.abs(played.duration - seconds)).toBeLessThan(0.6);
    expect([played.width, played.height]).toEqual([1280, 720]);
    await page.screenshot({ path: `${screenshotDir}talking-video-clip.png` });

    const [download] = await Promise.all([page.waitForEvent('download'), player.getByRole('button', { name: 'Download .webm' }).click()]);
    const clipId = view.talkingVideo.clips[0]!.id;
    expect(download.suggestedFilename()).toBe(`brivana-${clipId}.webm`);
    const file = join(mkdtempSync(join(tmpdir(), 'brivana-clip-')), download.suggestedFilename());
    await download.saveAs(file);
    const streams = probe(file);
    expect(streams.streams.map((s) => s.codec_type).sort()).toEqual(['audio', 'video']);
    expect(Math.abs(Number(streams.format.duration) - seconds)).toBeLessThan(0.6);
    expect(decodes(file)).toBe(true);
    await page.getByText('Clip saved').waitFor();

    // Finished clips are the user's work: a trip to Live Cam keeps them and the choices made.
    await page.getByRole('tab', { name: 'Live Cam' }).click();
    await page.getByRole('region', { name: 'Live Video Stage' }).waitFor();
    await openWorkspace(studio);
    await player.getByText('Session Generations (1)').waitFor();
    await expect(page.getByRole('region', { name: 'Image to Video Pro Controls' }).getByRole('textbox').inputValue()).resolves.toBe(script);
    const src = await page.locator('.tv-video').getAttribute('src');
    const stillPlays = await page.evaluate(async (url) => (await fetch(url!)).ok, src);
    expect(stillPlays).toBe(true);
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });

  it('refuses a 20 MB reference video with the size message', async () => {
    const studio = await openStudio(browser, site.url, { width: 960, height: 640 });
    const controls = await openWorkspace(studio);
    const chooser = studio.page.waitForEvent('filechooser');
    await controls.getByRole('button', { name: /^Upload reference motion video/ }).click();
    await (await chooser).setFiles({ name: 'big.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(20 * 1024 * 1024) });
    await studio.page.getByText('Reference video is 20.0 MB. Max allowed is 18 MB (trim to 5-15 seconds).').waitFor();
    const view = await studio.viewModel<{ talkingVideo: { reference: unknown; models: { disabled: boolean }[] } }>();
    expect(view.talkingVideo.reference).toBeNull();
    expect(view.talkingVideo.models.every((m) => !m.disabled)).toBe(true);
    await studio.page.screenshot({ path: `${screenshotDir}talking-video-960x640.png` });
    await studio.context.close();
  });

  it("shows and downloads the video vendor's clip when the backend has a video key", async () => {
    const vendor = await fakeVideoVendor();
    const cloud = await startBackend({ vendorKeys: { fal: 'fake-video-key' }, videoVendorUrl: vendor.url });
    try {
      const studio = await openStudio(browser, site.url);
      const { page } = studio;
      await signInThroughPreferences(page, { server: cloud.url, email: 'cloud@example.com', createAccount: true });
      const controls = await openWorkspace(studio);
      await controls.getByRole('button', { name: 'Use Elena (European · Real)' }).click();
      await page.getByText('Loaded Elena portrait & paired voice').waitFor();
      await controls.locator('.tv-generate').click();
      await page.getByText('Video generated with OmniHuman v1.5!').waitFor({ timeout: 30_000 });

      // The fake accepted it: fal's key header, a model fal publishes, its required inputs.
      expect(vendor.calls).toEqual([expect.objectContaining({ vendor: 'fal', method: 'POST', path: '/fal-ai/bytedance/omnihuman/v1.5', status: 200 })]);
      expect(vendor.calls[0]!.input!.image_url).toMatch(/^data:image\/jpeg;base64,/);
      expect(vendor.calls[0]!.input!.audio_url).toMatch(/^data:audio\/wav;base64,/);

      const player = page.getByRole('region', { name: 'Generated Video Player' });
      await player.locator('.tv-tag-left', { hasText: 'OmniHuman v1.5' }).waitFor();
      const video = await page.evaluate(async () => {
        const element = document.querySelector<HTMLVideoElement>('.tv-video')!;
        const started = performance.now();
        while (element.currentTime < 0.5 && performance.now() - started < 10_000) await new Promise((r) => setTimeout(r, 100));
        return { src: element.currentSrc, currentTime: element.currentTime };
      });
      expect(video.src).toBe(vendor.clipUrl);
      expect(video.currentTime).toBeGreaterThan(0.5);

      const [download] = await Promise.all([page.waitForEvent('download'), player.getByRole('button', { name: 'Download .mp4' }).click()]);
      const file = join(mkdtempSync(join(tmpdir(), 'brivana-clip-')), download.suggestedFilename());
      await download.saveAs(file);
      expect(download.suggestedFilename()).toMatch(/^brivana-clip-\d+\.mp4$/);
      expect(readFileSync(file).equals(vendor.clip)).toBe(true);
      expect(probe(file).streams.map((s) => s.codec_type).sort()).toEqual(['audio', 'video']);
      await page.getByText('Clip saved').waitFor();
      expect(studio.errors).toEqual([]);
      await studio.context.close();
    } finally {
      await cloud.stop();
      await vendor.close();
    }
  });
});

describe('the talking-video workspace against a stand-in backend', () => {
  let stub: Awaited<ReturnType<typeof startTalkingVideoStub>>;
  beforeAll(async () => {
    stub = await startTalkingVideoStub();
  });
  afterAll(() => stub?.close());

  async function workspaceOn(options: { initScript?: () => void } = {}) {
    const studio = await openStudio(browser, site.url, { width: 1340, height: 840, ...options });
    await studio.page.evaluate((vpsUrl) => {
      const host = window.brivana!.host;
      host.dispatch({ type: 'settingsSaved', settings: { ...host.getViewModel().settings, vpsUrl } });
    }, stub.url);
    const controls = await openWorkspace(studio);
    await controls.getByRole('button', { name: 'Use Marcus (American · Real)' }).click();
    await studio.page.getByText('Loaded Marcus portrait & paired voice').waitFor();
    return { studio, page: studio.page, controls };
  }

  it('says it is submitting first, and lets MP3 speech without a length decide the preview', async () => {
    stub.generate = { mode: 'studio-preview', sourceText: 'Three short words', spokenText: 'Three short words', voiceProvider: 'stub', audioBase64: stub.mp3, audioMimeType: 'audio/mpeg' };
    const { studio, page, controls } = await workspaceOn();
    // Every text the busy button shows, in order.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { generateTexts: string[] }).generateTexts = seen;
      const button = document.querySelector('.tv-generate')!;
      new MutationObserver(() => {
        const text = button.textContent ?? '';
        if (seen[seen.length - 1] !== text) seen.push(text);
      }).observe(button, { subtree: true, childList: true, characterData: true });
    });
    await controls.getByRole('button', { name: /^Generate / }).click();
    await page.getByText('Studio preview clip generated — ready to play or download.').waitFor({ timeout: 40_000 });
    const texts = await page.evaluate(() => (window as unknown as { generateTexts: string[] }).generateTexts);
    expect(texts[0]).toBe('Submitting to OmniHuman v1.5…');
    expect(texts).toContain('Rendering with OmniHuman v1.5 (16:9)…');

    // 6 s of speech and 0.4 s, where three words alone would give 3.2 s.
    const view = await studio.viewModel<{ talkingVideo: { clips: { outputLabel: string }[] } }>();
    expect(view.talkingVideo.clips[0]!.outputLabel).toBe('Original Script · 6.4s');
    const player = page.getByRole('region', { name: 'Generated Video Player' });
    const [download] = await Promise.all([page.waitForEvent('download'), player.getByRole('button', { name: 'Download .webm' }).click()]);
    const file = join(mkdtempSync(join(tmpdir(), 'brivana-clip-')), download.suggestedFilename());
    await download.saveAs(file);
    const streams = probe(file);
    expect(streams.streams.map((s) => s.codec_type).sort()).toEqual(['audio', 'video']);
    expect(Math.abs(Number(streams.format.duration) - 6.4)).toBeLessThan(0.6);
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });

  it('auditions the chosen accent with Play and Stop beside it', async () => {
    const { studio, page, controls } = await workspaceOn();
    const audition = controls.getByRole('button', { name: 'Play', exact: true });
    await expect(audition.getAttribute('title')).resolves.toMatch(/^Audition .+ before generating$/);
    const asked = stub.previews.length;
    await audition.click();
    const stop = controls.getByRole('button', { name: 'Stop', exact: true });
    await stop.waitFor();
    expect(stub.previews.length).toBe(asked + 1);
    expect(Object.keys(stub.previews[asked]!).sort()).toEqual(['cartesiaVoiceId', 'elevenVoiceId', 'text']);
    await page.screenshot({ path: `${screenshotDir}talking-video-audition.png` });
    await stop.click();
    await controls.getByRole('button', { name: 'Play', exact: true }).waitFor();
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });

  it('reads a clip without audio aloud in its language on Generate and on Replay', async () => {
    stub.generate = { mode: 'studio-preview', sourceText: 'Hello everyone', spokenText: 'Bonjour à tous', voiceProvider: 'stub' };
    const { studio, page, controls } = await workspaceOn({
      initScript: () => {
        const spoken: { text: string; lang: string }[] = [];
        (window as unknown as { spoken: typeof spoken }).spoken = spoken;
        window.speechSynthesis.speak = (u: SpeechSynthesisUtterance) => void spoken.push({ text: u.text, lang: u.lang });
      },
    });
    await controls.getByRole('checkbox', { name: 'Translate script before speaking' }).check();
    await controls.getByRole('combobox', { name: 'Spoken Output' }).selectOption('French');
    await controls.getByRole('button', { name: /^Generate / }).click();
    await page.getByText('Studio preview clip generated — ready to play or download.').waitFor({ timeout: 40_000 });
    const spoken = () => page.evaluate(() => (window as unknown as { spoken: unknown[] }).spoken);
    await expect(spoken()).resolves.toEqual([{ text: 'Bonjour à tous', lang: 'fr-FR' }]);
    await page.getByRole('region', { name: 'Generated Video Player' }).getByRole('button', { name: 'Replay' }).click();
    await expect.poll(spoken).toHaveLength(2);
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });
});
