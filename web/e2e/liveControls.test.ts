import { describe, expect, it } from 'vitest';
import type { Download } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { goLive, studioSuite, screenshotDir } from './support/studioPage';

const suite = studioSuite();

// The loudest sample of each 100 ms of the file's audio, decoded to 8 kHz mono.
function audioPeaks(file: string): number[] {
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a', '-ac', '1', '-ar', '8000', '-f', 's16le', '-'], {
    maxBuffer: 64 * 1024 * 1024,
  });
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, Math.floor(pcm.byteLength / 2));
  const peaks: number[] = [];
  for (let start = 0; start < samples.length; start += 800) {
    let peak = 0;
    for (let i = start; i < Math.min(start + 800, samples.length); i++) peak = Math.max(peak, Math.abs(samples[i]!));
    peaks.push(peak);
  }
  return peaks;
}

const maxOf = (values: number[]) => values.reduce((a, b) => Math.max(a, b), 0);

describe('the mute switch', () => {
  // The fake microphone beeps about once a second, so any 1.4 s of unmuted audio holds a beep.
  it.each([
    { name: 'muting mid-recording silences the recording from then on', mutedAtStart: false },
    { name: 'unmuting a session started muted makes the recording audible', mutedAtStart: true },
  ])('$name', async ({ mutedAtStart }) => {
    const studio = await suite.open();
    const { page } = studio;
    const micButton = page.getByRole('navigation', { name: 'Camera studio controls' }).locator('button[aria-label$="microphone"]');
    if (mutedAtStart) await micButton.click();
    await goLive(studio);
    // The microphone leaves the studio only while the avatar voice is off (it starts with the
    // microphone on).
    if (!mutedAtStart) {
      await page.getByRole('button', { name: 'Stop Voice' }).click();
      await page.getByText('Avatar voice stopped').waitFor();
    }
    const downloads: Download[] = [];
    page.on('download', (d) => downloads.push(d));
    await page.getByRole('button', { name: 'Rec' }).click();
    await page.getByText('Recording live AI feed…').waitFor();
    await page.waitForTimeout(2000);
    await micButton.click();
    await page.waitForTimeout(2200);
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByText('Recording saved (.webm)').waitFor();
    await expect.poll(() => downloads.length).toBe(1);
    const file = join(mkdtempSync(join(tmpdir(), 'brivana-mute-')), 'take.webm');
    await downloads[0]!.saveAs(file);

    const peaks = audioPeaks(file);
    // The switch is clicked 2 s after the start and the take stopped 2.2 s after that, so each
    // window stays on its side of the click even when a busy machine delays the click.
    const before = maxOf(peaks.slice(2, 16)); // 0.2–1.6 s
    const after = maxOf(peaks.slice(-16, -1)); // the last 1.5 s
    const [audible, silent] = mutedAtStart ? [after, before] : [before, after];
    expect(audible).toBeGreaterThan(1000);
    expect(silent).toBeLessThan(60);
    await studio.context.close();
  });
});

describe('the engine choice in the Avatars tab', () => {
  it('warns that Cloud HD Live needs a connected video engine, and only then', async () => {
    const studio = await suite.open();
    const { page } = studio;
    const inspector = page.getByRole('complementary', { name: 'Studio Inspector' });
    const engines = inspector.getByRole('group', { name: 'Live Video Engine' });
    const warning = inspector.getByText(/activates automatically once your Brivana Cloud video engine is connected/);
    expect(await warning.count()).toBe(0);
    await engines.getByRole('button', { name: 'Cloud HD Live' }).click();
    await warning.waitFor();
    expect(await warning.locator('strong').textContent()).toBe('Demo Preview');
    await page.screenshot({ path: `${screenshotDir}inspector-engine-warning.png` });
    await engines.getByRole('button', { name: 'Demo Preview' }).click();
    await expect.poll(() => warning.count()).toBe(0);
    await studio.context.close();
  });
});
