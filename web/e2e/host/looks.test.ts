// The looks as a new user tries them in the real window at its smallest: a persona picked, a
// photo uploaded and moved to the front, live with Alt+digit effects and a room from the
// quick-effects bar, and after a restart the library as it was left.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, saveScreenshot, startHost, startWindowManager, xdotool, type RunningHost } from '../support/hostProcess';

let windowManager: ChildProcess | undefined;
beforeAll(() => {
  windowManager = startWindowManager();
});
afterAll(() => {
  windowManager?.kill();
});

// Clicks the button whose text (or accessible label) is NAME inside SCOPE, as a script would.
const clickButton = (host: RunningHost, scope: string, name: string) =>
  host.page.evaluate(`(() => {
    const button = [...document.querySelectorAll(${JSON.stringify(scope)} + ' button')]
      .find((b) => b.textContent.trim() === ${JSON.stringify(name)} || b.getAttribute('aria-label') === ${JSON.stringify(name)});
    if (!button) throw new Error('no button ' + ${JSON.stringify(name)});
    button.click();
    return true;
  })()`);

const library = (host: RunningHost) =>
  host.page.evaluate<{ name: string; voiceLabel: string }[]>(
    `window.brivana.host.getViewModel().looks.uploadedAvatars.map(({ name, voiceLabel }) => ({ name, voiceLabel }))`,
  );

// A photo dropped on the library grid, drawn in the page.
const dropPhoto = (host: RunningHost, name: string, colour: string) =>
  host.page.evaluate(`(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 1600; canvas.height = 1200;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = ${JSON.stringify(colour)};
    ctx.fillRect(0, 0, 1600, 1200);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const transfer = new DataTransfer();
    transfer.items.add(new File([blob], ${JSON.stringify(name)}, { type: 'image/png' }));
    const grid = document.querySelector('[data-testid="uploaded-avatar-grid"]');
    grid.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    return true;
  })()`);

describe('looks in the window', () => {
  it('a new user picks, uploads, reorders, goes live with effects and a room, and finds the library after a restart', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'brivana-host-'));
    const first = await startHost(dataHome, fakeMedia());
    let order: { name: string; voiceLabel: string }[];
    try {
      const windowId = xdotool('search', '--sync', '--onlyvisible', '--name', '^Brivana$').split('\n')[0]!;
      xdotool('windowsize', '--sync', windowId, '960', '640');
      await first.page.waitFor('innerWidth === 960 && innerHeight === 640');

      await clickButton(first, '.inspector', 'Elena, European · Real');
      await first.page.waitFor(`window.brivana.host.getViewModel().selectedPresetId === 'demo-creator'`);
      await dropPhoto(first, 'first-photo.png', '#b03a2e');
      await first.page.waitFor(`window.brivana.host.getViewModel().looks.uploadedAvatars.length === 1`);
      await dropPhoto(first, 'my-photo.png', '#2e86c1');
      await first.page.waitFor(`window.brivana.host.getViewModel().looks.uploadedAvatars.length === 2`);
      // The first upload to the front again.
      await first.page.evaluate(`document.querySelectorAll('.uploaded-card')[1].querySelector('[aria-label="Move avatar left"]').click()`);
      await first.page.waitFor(`window.brivana.host.getViewModel().looks.uploadedAvatars[0].name === 'first-photo.png'`);
      order = await library(first);
      // In one column the inspector lies under the stage.
      await first.page.evaluate(`document.querySelector('.uploaded-grid').scrollIntoView({ block: 'center' })`);
      await saveScreenshot(first, 'host-avatars-960x640.png');
      await first.page.evaluate(`document.querySelector('.studio-shell').scrollTop = 0`);

      await clickButton(first, 'nav[aria-label="Camera studio controls"]', 'Go Live');
      await first.page.waitFor(`window.brivana.host.getViewModel().telemetry.state === 'live'`, 30_000);
      for (const type of ['rawKeyDown', 'keyUp'])
        await first.page.send('Input.dispatchKeyEvent', { type, key: '4', code: 'Digit4', modifiers: 1, windowsVirtualKeyCode: 52 });
      await first.page.waitFor(`window.brivana.host.getViewModel().selectedEffectId === 'fx-noir'`);
      await clickButton(first, '[aria-label="Quick live effects and virtual background"]', 'Background: Off');
      await clickButton(first, '[aria-label="Virtual background categories"]', 'House');
      await clickButton(first, '[aria-label="Virtual background categories"]', 'Sunlit Loft');
      await first.page.waitFor(`window.brivana.host.getViewModel().looks.background.pillText === 'Background: Sunlit Loft'`);
      await saveScreenshot(first, 'host-live-looks-960x640.png');
      const toasts = await first.page.evaluate<string[]>(`window.brivana.host.getViewModel().toasts.map((t) => t.text)`);
      expect(toasts).toContain('Virtual background set: Sunlit Loft (applies on Go Live)');
    } finally {
      expect(await first.stop()).toBe(0);
    }

    const second = await startHost(dataHome, fakeMedia());
    try {
      await second.page.waitFor(`window.brivana.host.getViewModel().looks.uploadedAvatars.length === 2`);
      expect(await library(second)).toEqual(order);
      await second.page.waitFor(
        `[...document.querySelectorAll('.uploaded-card img')].length === 2 && [...document.querySelectorAll('.uploaded-card img')].every((img) => img.complete && img.naturalWidth > 0)`,
      );
    } finally {
      await second.stop();
    }
  });
});
