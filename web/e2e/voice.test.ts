// The voice end to end: previews, the output device, the level meter, speech-to-speech through
// the reference backend to a loopback fake of the vendor, and a cloned voice. The microphone
// plays the recorded sentence.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { signInThroughPreferences } from './support/signIn.mjs';
import { serveDist } from './support/staticServer';
import { startBackend, type RunningBackend } from './support/backendServer';
import { mp3Of, startVendorApis } from './support/vendorApis.mjs';
import { goLive, openStudio, screenshotDir, type StudioPage } from './support/studioPage';

const fixture = new URL('./fixtures/welcome-to-the-show.wav', import.meta.url).pathname;

let browser: Browser;
let site: Awaited<ReturnType<typeof serveDist>>;
let backend: RunningBackend;
let vendor: Awaited<ReturnType<typeof startVendorApis>>;

beforeAll(async () => {
  // ElevenLabs as its reference has it; a conversion answers the recorded sentence as MP3.
  vendor = await startVendorApis({ keys: { elevenlabs: 'test-vendor-key' }, audio: () => mp3Of(fixture) });
  site = await serveDist();
  browser = await launchChromium({ args: [`--use-file-for-fake-audio-capture=${fixture}`] });
  backend = await startBackend({ vendorKeys: { elevenlabs: 'test-vendor-key' }, vendorBaseUrls: { elevenlabs: vendor.urls.elevenlabs } });
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
  await backend?.stop();
  await vendor?.close();
});

// Every element's play and output device, and a virtual cable among the outputs that the test can unplug.
function instrumentAudio() {
  const w = window as unknown as { sinks: string[]; plays: { volume: number; src: string }[]; cablePlugged: boolean };
  w.sinks = [];
  w.plays = [];
  w.cablePlugged = true;
  const proto = HTMLMediaElement.prototype as HTMLMediaElement & { setSinkId(id: string): Promise<void> };
  const setSinkId = proto.setSinkId;
  proto.setSinkId = function (id: string) {
    w.sinks.push(id);
    return id === 'cable' && !w.cablePlugged ? Promise.reject(new DOMException('gone', 'NotFoundError')) : setSinkId.call(this, id === 'cable' ? 'default' : id);
  };
  const play = proto.play;
  proto.play = function () {
    if (!this.src.startsWith('data:')) w.plays.push({ volume: this.volume, src: this.src });
    return play.call(this);
  };
  const enumerate = navigator.mediaDevices.enumerateDevices.bind(navigator.mediaDevices);
  navigator.mediaDevices.enumerateDevices = async () => {
    const list = await enumerate();
    const cable = { deviceId: 'cable', kind: 'audiooutput', label: 'VB-Cable', groupId: 'vb', toJSON: () => ({}) } as MediaDeviceInfo;
    return w.cablePlugged ? [...list, cable] : list;
  };
}

type Voice = { playingVoiceKey: string | null; loadingVoiceKey: string | null; useClonedVoice: boolean; translationActive: boolean };
const voiceOf = async (studio: StudioPage) => (await studio.viewModel<{ voice: Voice }>()).voice;
const waitFor = async (what: () => Promise<boolean>, timeout = 20_000) => {
  const until = Date.now() + timeout;
  while (!(await what())) {
    if (Date.now() > until) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
};
const miniMeter = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.voice-mini-bar')].map((bar) => Number(/scaleY\(([\d.]+)\)/.exec(bar.style.transform)?.[1] ?? 0)),
  );

describe('voice', () => {
  it('plays persona previews, routes the voice, clones a voice and converts each phrase live', async () => {
    const studio = await openStudio(browser, site.url, { initScript: instrumentAudio });
    const { page } = studio;
    await signInThroughPreferences(page, { server: backend.url, email: 'voice@example.com', createAccount: true });
    const bar = page.getByRole('region', { name: 'Live associated avatar voice' });
    await expect(bar.getByTitle('Configure or upload custom voice').textContent()).resolves.toBe('ElevenLabs Direct');

    // The play pill plays the active persona's preview to its end; pressed while playing, it stops.
    const pill = bar.getByTitle('Play active avatar human voice preview');
    await pill.click();
    await pill.getByText('Stop Voice').waitFor();
    expect((await voiceOf(studio)).playingVoiceKey).toBe('demo-anchor');
    await waitFor(async () => (await voiceOf(studio)).playingVoiceKey === null);
    await pill.click();
    await pill.getByText('Stop Voice').waitFor();
    await pill.click();
    expect((await voiceOf(studio)).playingVoiceKey).toBeNull();
    // Two more personas, one after the other: the second stops the first.
    await studio.dispatch({ type: 'playVoicePreview', source: 'persona', personaId: 'demo-creator' });
    await waitFor(async () => (await voiceOf(studio)).playingVoiceKey === 'demo-creator');
    await studio.dispatch({ type: 'playVoicePreview', source: 'persona', personaId: 'demo-director' });
    await waitFor(async () => (await voiceOf(studio)).playingVoiceKey === 'demo-director');
    await studio.dispatch({ type: 'stopVoicePreview' });
    const previews = await page.evaluate(() => (window as unknown as { plays: { src: string }[] }).plays.length);
    expect(previews).toBeGreaterThanOrEqual(4);

    // The output device: the shared output is routed to the cable.
    const outputs = bar.getByLabel('Route avatar voice output device (e.g. VB-Cable Virtual Mic for Zoom/WhatsApp)');
    await outputs.selectOption('cable');
    await page.getByText('Voice output routed to: VB-Cable').waitFor();
    expect(await page.evaluate(() => (window as unknown as { sinks: string[] }).sinks)).toContain('cable');

    // A clip of the user's own voice, loaded in the Voice tab and cloned.
    await page.getByRole('tab', { name: 'Voice' }).click();
    await page.getByTestId('voice-tab-picker').setInputFiles(fixture);
    await page.getByText('Voice sample loaded (4.7s) — click Clone & Activate').waitFor();
    await page.getByText('4.7s · 148 KB').waitFor();
    await page.getByRole('button', { name: 'Clone & Activate' }).click();
    await page.getByText('Custom human voice cloned and selected in the Voice menu below!').waitFor();
    // The persona previews came from the vendor too (they name ElevenLabs voices), then the clone.
    expect(vendor.calls.filter((c) => c.path.startsWith('/v1/text-to-speech/') && c.status === 200).length).toBeGreaterThanOrEqual(3);
    expect(vendor.calls.at(-1)).toMatchObject({ path: '/v1/voices/add', status: 200 });
    await expect(bar.getByLabel('Choose avatar voice or custom cloned voice').inputValue()).resolves.toBe('cloned');
    await page.screenshot({ path: `${screenshotDir}voice-tab-cloned.png` });

    // Go Live with the microphone on: each phrase goes to the vendor in the cloned voice and its
    // converted audio plays on the shared output, routed to the cable.
    await goLive(studio);
    await waitFor(async () => (await voiceOf(studio)).translationActive);
    await waitFor(async () => vendor.calls.some((c) => c.path.startsWith('/v1/speech-to-speech/')), 30_000);
    const conversion = vendor.calls.find((c) => c.path.startsWith('/v1/speech-to-speech/'))!;
    expect(conversion).toMatchObject({ path: '/v1/speech-to-speech/el-clone-1', query: '?output_format=mp3_44100_128', status: 200 });
    expect(conversion.bytes).toBeGreaterThan(3600);
    await waitFor(() => page.evaluate(() => (window as unknown as { plays: { volume: number }[] }).plays.some((p) => p.volume === 0.85)));
    // The meter moves with the spoken words.
    await waitFor(async () => (await miniMeter(page)).some((level) => level > 0.3));
    await page.screenshot({ path: `${screenshotDir}voice-live.png` });

    // Unplugged: the voice goes back to the default speakers.
    await page.evaluate(() => {
      (window as unknown as { cablePlugged: boolean }).cablePlugged = false;
      navigator.mediaDevices.dispatchEvent(new Event('devicechange'));
    });
    await page.getByText('That output device is no longer connected. Avatar voice plays on Default Speakers.').waitFor();
    await expect(outputs.inputValue()).resolves.toBe('');

    // Muted, the meter rests at its floor; the avatar voice stops with the microphone.
    await page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Mute microphone' }).click();
    await waitFor(() => page.evaluate(() => window.brivana!.micLevels.get().every((level) => level === 0.08)));
    expect(await miniMeter(page)).toEqual(Array(10).fill(0.18));
    expect((await voiceOf(studio)).translationActive).toBe(false);
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });
});
