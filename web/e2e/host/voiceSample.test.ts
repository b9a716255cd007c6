// A voice sample chosen in the real window: a recording loads with its length, while an empty
// file or one that is no audio is refused with a message and the recording loaded before stays.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chooseFiles, startHostAtHome, type RunningHost } from '../support/hostProcess';

let host: RunningHost;
let folder: string;
beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'brivana-samples-'));
  copyFileSync(resolve(__dirname, '../fixtures/welcome-to-the-show.wav'), join(folder, 'my-voice.wav'));
  writeFileSync(join(folder, 'empty.wav'), '');
  writeFileSync(join(folder, 'notes.wav'), 'These are my notes, not a recording.\n');
  host = await startHostAtHome();
});
afterAll(async () => {
  await host?.stop();
});

// Chooses the file in the Voice tab's picker.
async function choose(name: string): Promise<void> {
  await host.page.evaluate(`window.brivana.host.dispatch({ type: 'changeTab', tab: 'voice' })`);
  await chooseFiles(host, 'input[type=file][accept^="audio"]', [join(folder, name)]);
}

const lastToast = `window.brivana.host.getViewModel().toasts.at(-1)`;

describe('a voice sample in the desktop window', () => {
  it('loads a recording and refuses an empty file and one that is no audio, keeping the recording', async () => {
    await choose('my-voice.wav');
    await host.page.waitFor(`${lastToast}?.text.startsWith('Voice sample loaded (4.')`);
    const cases = [
      ['empty.wav', 'Could not load empty.wav: the file is empty. Choose a WAV, MP3 or M4A recording of your voice.'],
      ['notes.wav', 'Could not load notes.wav: it is not audio the studio can play. Choose a WAV, MP3 or M4A recording of your voice.'],
    ];
    for (const [name, message] of cases) {
      await choose(name!);
      await host.page.waitFor(`${lastToast}?.text === ${JSON.stringify(message)}`);
      expect(await host.page.evaluate(`${lastToast}.tone`)).toBe('error');
      expect(await host.page.evaluate(`window.brivana.host.getViewModel().voice.sample.name`)).toBe('my-voice.wav');
    }
  });
});
