// The Avatars and Effects tabs and the quick-effects bar in the built studio: portraits uploaded
// by drop and kept across a reload, effects switched live with Alt+digit, and a room chosen while
// live on a cloud engine that the page fakes at the shell's edge.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { goLive, screenshotDir, studioSuite } from './support/studioPage';
import { signInThroughPreferences } from './support/signIn.mjs';
import { meanColour, stagePicture, stageShowsPicture } from './support/stageOutput';

// The fal provider flag on (its key is never used) makes Go Live choose the cloud engine.
const suite = studioSuite({ backend: { vendorKeys: { fal: 'test-key-not-real' } } });

type Avatar = { id: string; name: string; picture: string | null; voiceLabel: string; voiceRegion: string };
type Looks = { looks: { uploadedAvatars: Avatar[]; activeAvatarId: string | null } };

const inspector = (page: Page) => page.getByRole('complementary', { name: 'Studio Inspector' });

// Drops files made in the page (a PNG of each size and colour, and a PDF) on the library grid.
async function dropFiles(page: Page, files: { name: string; width?: number; height?: number; colour?: string; pdf?: boolean }[]) {
  await page.evaluate(async (specs) => {
    const transfer = new DataTransfer();
    for (const spec of specs) {
      if (spec.pdf) {
        transfer.items.add(new File(['%PDF-1.4\n%%EOF\n'], spec.name, { type: 'application/pdf' }));
        continue;
      }
      const canvas = document.createElement('canvas');
      canvas.width = spec.width!;
      canvas.height = spec.height!;
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = spec.colour!;
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
      transfer.items.add(new File([blob], spec.name, { type: 'image/png' }));
    }
    const grid = document.querySelector('[data-testid="uploaded-avatar-grid"]')!;
    grid.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer }));
    grid.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));
  }, files);
}

// The mean colour of the stage's live output.
const outputColour = async (page: Page) => meanColour(await stagePicture(page, 160, 90));

describe('the avatar library', () => {
  it('takes only the pictures of a drop, keeps them small, and finds them after a reload in order', async () => {
    const studio = await suite.open();
    const { page } = studio;
    const tab = inspector(page);
    await tab.getByRole('heading', { name: 'Your Uploaded Avatars (0)' }).waitFor();
    await dropFiles(page, [
      { name: 'wide-portrait.png', width: 3000, height: 2000, colour: '#c03030' },
      { name: 'notes.pdf', pdf: true },
      { name: 'small-portrait.png', width: 300, height: 400, colour: '#3060c0' },
    ]);
    await tab.getByRole('heading', { name: 'Your Uploaded Avatars (2)' }).waitFor();
    const before = (await studio.viewModel<Looks>()).looks;
    expect(before.uploadedAvatars.map((a) => a.name).sort()).toEqual(['small-portrait.png', 'wide-portrait.png']);
    expect(before.activeAvatarId).toBe(before.uploadedAvatars[0]!.id);
    expect(before.uploadedAvatars.every((a) => a.voiceLabel !== '' && a.picture !== null)).toBe(true);

    // Stored as JPEG no larger than 1024 px on the long side, in the library's order.
    const stored = await page.evaluate(async () => {
      const list = JSON.parse(localStorage.getItem('brivana.uploaded_avatars.v1') ?? '[]') as { name: string; dataUrl: string }[];
      const sizes = await Promise.all(
        list.map(
          (a) =>
            new Promise<string>((resolve) => {
              const img = new Image();
              img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
              img.onerror = () => resolve('unreadable');
              img.src = a.dataUrl;
            }),
        ),
      );
      return list.map((a, i) => ({ name: a.name, type: a.dataUrl.slice(0, 23), size: sizes[i] }));
    });
    expect(stored.map((s) => s.name)).toEqual(before.uploadedAvatars.map((a) => a.name));
    const size = (name: string) => stored.find((s) => s.name === name)?.size;
    expect(size('wide-portrait.png')).toBe('1024x683');
    expect(size('small-portrait.png')).toBe('300x400');
    expect(stored.every((s) => s.type === 'data:image/jpeg;base64,')).toBe(true);

    // The second tile to the front, by keyboard.
    const secondName = before.uploadedAvatars[1]!.name;
    const secondTile = tab.locator(`[data-avatar-id="${before.uploadedAvatars[1]!.id}"]`);
    await secondTile.getByRole('button', { name: 'Move avatar left' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      (name) => window.brivana!.host.getViewModel().looks.uploadedAvatars[0]?.name === name,
      secondName,
    );
    const firstTile = tab.locator('.uploaded-card').first();
    expect(await firstTile.getByRole('button', { name: 'Move avatar left' }).isDisabled()).toBe(true);
    expect(await tab.locator('.uploaded-card').last().getByRole('button', { name: 'Move avatar right' }).isDisabled()).toBe(true);
    await page.screenshot({ path: `${screenshotDir}inspector-avatars.png` });
    const order = (await studio.viewModel<Looks>()).looks.uploadedAvatars;

    await page.reload();
    await page.locator('#root [data-studio-app][data-settings-loaded="true"]').waitFor();
    await tab.getByRole('heading', { name: 'Your Uploaded Avatars (2)' }).waitFor();
    const after = (await studio.viewModel<Looks>()).looks;
    expect(after.uploadedAvatars.map(({ id, name, voiceLabel, voiceRegion }) => ({ id, name, voiceLabel, voiceRegion }))).toEqual(
      order.map(({ id, name, voiceLabel, voiceRegion }) => ({ id, name, voiceLabel, voiceRegion })),
    );
    expect(after.activeAvatarId).toBeNull();
    // Each tile shows its stored picture.
    await page.waitForFunction(() =>
      [...document.querySelectorAll<HTMLImageElement>('.uploaded-card img')].every((img) => img.complete && img.naturalWidth > 0),
    );
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });
});

describe('effects', () => {
  it('Alt+3 while live on the demo engine changes the output and says so', async () => {
    const studio = await suite.open();
    const { page } = studio;
    await inspector(page).getByRole('tab', { name: 'Effects' }).click();
    await goLive(studio);
    await page.getByText('Demo Preview live · Marcus').waitFor();
    await page.waitForFunction(stageShowsPicture);
    await page.waitForTimeout(500);
    const natural = await outputColour(page);

    // Typed in the scene prompt too: the shortcut works in a text box.
    await inspector(page).getByRole('textbox', { name: 'Custom Scene & Outfit Prompt' }).focus();
    await page.keyboard.press('Alt+3');
    await page.getByText('Effect selected: 3D Toon').waitFor();
    expect((await studio.viewModel<{ selectedEffectId: string }>()).selectedEffectId).toBe('fx-pixar');
    await page.waitForTimeout(500);
    const toon = await outputColour(page);
    const change = Math.max(...toon.map((v, i) => Math.abs(v - natural[i]!)));
    expect(change, `${natural} → ${toon}`).toBeGreaterThan(4);
    const bar = page.getByRole('toolbar', { name: 'Quick live effects and virtual background' });
    expect(await bar.getByRole('button', { name: '3D Toon' }).getAttribute('aria-pressed')).toBe('true');
    expect(await inspector(page).getByRole('button', { name: /^3D Toon/ }).getAttribute('aria-pressed')).toBe('true');
    expect(await inspector(page).getByRole('button', { name: 'Apply Effect Live' }).isVisible()).toBe(true);
    await page.screenshot({ path: `${screenshotDir}inspector-effects.png` });

    // The bar's pills are reached with the arrow keys too.
    await bar.getByRole('button', { name: '3D Toon' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.getByText('Effect selected: Cinema Noir').waitFor();

    // Alt+7 selects nothing.
    await page.keyboard.press('Alt+7');
    expect((await studio.viewModel<{ selectedEffectId: string }>()).selectedEffectId).toBe('fx-noir');
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });
});

describe('virtual backgrounds', () => {
  it('a room chosen while live on the cloud engine sends exactly one background update', async () => {
    const studio = await suite.open();
    const { page } = studio;
    // Signed in with the fal provider on, Go Live chooses the cloud engine.
    await signInThroughPreferences(page, { server: suite.backend.url, email: 'bg@example.com', createAccount: true });

    // The cloud engine's driver is faked where the shell runs the core's commands: it connects,
    // plays the camera back as its output and confirms every background update.
    await page.evaluate(() => {
      type Run = (command: { type: string; [key: string]: unknown }, host: unknown) => void;
      const host = window.brivana!.host as unknown as { execute: Run; dispatch(e: unknown): void };
      const real = host.execute;
      const sent: unknown[] = [];
      (window as unknown as { backgroundUpdates: unknown[] }).backgroundUpdates = sent;
      host.execute = (command, h) => {
        if (command.type === 'engineConnect' && command.engine === 'cloud') {
          const generation = command.generation;
          const camera = (command.options as { localStream: string }).localStream;
          host.dispatch({ type: 'engineConnectResult', engine: 'cloud', generation, ok: true, error: '', result: 'eden' });
          host.dispatch({ type: 'engineRemoteStream', engine: 'cloud', generation, stream: { id: camera, audioTracks: 1, videoTracks: 1 } });
        } else if (command.type === 'engineUpdateBackground') {
          sent.push(command);
          setTimeout(() => host.dispatch({ type: 'engineBackgroundUpdated', engine: 'cloud', generation: command.generation, call: command.call, ok: true, error: '' }), 50);
        } else if (command.type !== 'engineDisconnect' || command.engine !== 'cloud') {
          real(command, h);
        }
      };
    });
    await goLive(studio);

    const bar = page.getByRole('toolbar', { name: 'Quick live effects and virtual background' });
    await bar.getByRole('button', { name: 'Background: Off' }).click();
    const panel = page.getByRole('region', { name: 'Virtual background categories' });
    await panel.getByRole('button', { name: 'Luxury' }).click();
    await page.screenshot({ path: `${screenshotDir}background-switcher.png` });
    await panel.getByRole('button', { name: 'Luxury Penthouse' }).click();
    await page.getByText('Background active: Luxury Penthouse').waitFor();
    await bar.getByRole('button', { name: 'Background: Luxury Penthouse' }).waitFor();
    const updates = await page.evaluate(() => (window as unknown as { backgroundUpdates: { prompt: string | null; image: string | null }[] }).backgroundUpdates);
    expect(updates).toHaveLength(1);
    expect(updates[0]!.prompt).toContain('penthouse');
    expect(updates[0]!.image).toBeNull();
    expect(await panel.getByRole('button', { name: 'Luxury Penthouse' }).getAttribute('aria-pressed')).toBe('true');
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });
});
