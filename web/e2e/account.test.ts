import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { goLive, screenshotDir, studioSuite } from './support/studioPage';

// A vendor key (never used: relays are not part of this build) turns its provider flag on.
const suite = studioSuite({ backend: { vendorKeys: { fal: 'test-key-not-real' } } });

async function openAccount(page: Page) {
  await page.getByRole('button', { name: 'Open Account and Preferences' }).click();
  const dialog = page.getByRole('dialog', { name: 'Account and Studio Preferences' });
  await dialog.waitFor();
  return dialog;
}

describe('backend sign-in', () => {
  it('creates an account, delivers the flags, signs out with stop-all, and signs in again', async () => {
    const studio = await suite.open();
    const { page } = studio;
    let dialog = await openAccount(page);
    const chipState = (label: string) =>
      dialog.locator('.provider-chip', { hasText: label }).locator('.provider-chip-state').textContent();
    expect(await chipState('Live Avatar')).toBe('Preview');

    await dialog.getByLabel('Server address').fill(suite.backend.url);
    await dialog.getByLabel('Email').fill('ada@example.com');
    await dialog.getByLabel('Password').fill('a long enough password');
    await dialog.getByRole('button', { name: 'Create account' }).click();
    await page.getByText('Account created — signed in as ada@example.com').waitFor();

    dialog = page.getByRole('dialog', { name: 'Account and Studio Preferences' });
    await dialog.getByText('ada@example.com').waitFor();
    expect(await chipState('Live Avatar')).toBe('Active');
    expect(await chipState('Pro Video')).toBe('Active');
    expect(await chipState('Voice Engine')).toBe('Preview');
    const view = await studio.viewModel<{ engineMode: string; settings: { vpsUrl: string }; signedIn: boolean }>();
    expect(view.engineMode).toBe('decart');
    expect(view.signedIn).toBe(true);
    expect(view.settings.vpsUrl).toBe(suite.backend.url);
    await page.screenshot({ path: `${screenshotDir}account-signed-in.png` });

    // The token is nowhere in the page's storage.
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(storage).toContain(suite.backend.url);
    expect(storage).not.toMatch(/token/i);

    // The cloud engine the flags choose cannot reach the vendor from here (the key is not real):
    // Go Live fails with an error toast and the studio stays usable.
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();
    await expect
      .poll(async () => (await studio.viewModel<{ telemetry: { state: string } }>()).telemetry.state, { timeout: 45_000 })
      .toBe('error');
    const toasts = await studio.viewModel<{ toasts: Array<{ tone: string }> }>();
    expect(toasts.toasts.some((t) => t.tone === 'error')).toBe(true);
    await expect(page.getByText('Stream Error').count()).resolves.toBeGreaterThan(0);

    // The Avatars tab switches back to the demo engine; live on it, then sign out: everything
    // live stops.
    const engines = page.getByRole('complementary', { name: 'Studio Inspector' }).getByRole('group', { name: 'Live Video Engine' });
    expect(await engines.getByRole('button', { name: 'Cloud HD Live' }).getAttribute('aria-pressed')).toBe('true');
    await engines.getByRole('button', { name: 'Demo Preview' }).click();
    expect(await engines.getByRole('button', { name: 'Demo Preview' }).getAttribute('aria-pressed')).toBe('true');
    await goLive(studio);
    await page.getByText('Demo Preview live · Marcus').waitFor();
    dialog = await openAccount(page);
    await dialog.getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Signed out', { exact: true }).waitFor();
    const after = await studio.viewModel<{ telemetry: { state: string }; aiStream: string | null; signedIn: boolean; providers: { fal: boolean } }>();
    expect(after).toMatchObject({ telemetry: { state: 'idle' }, aiStream: null, signedIn: false, providers: { fal: false } });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByRole('heading', { name: 'Studio Camera Ready' }).isVisible()).resolves.toBe(true);

    // The password is checked; the right one signs in again.
    dialog = await openAccount(page);
    await dialog.getByLabel('Email').fill('ada@example.com');
    await dialog.getByLabel('Password').fill('not the password');
    await dialog.getByRole('button', { name: 'Sign in' }).click();
    await dialog.getByRole('alert').waitFor();
    expect(await dialog.getByRole('alert').textContent()).not.toBe('');
    expect((await studio.viewModel<{ signedIn: boolean }>()).signedIn).toBe(false);
    await dialog.getByLabel('Password').fill('a long enough password');
    await dialog.getByRole('button', { name: 'Sign in' }).click();
    await page.getByText('Signed in as ada@example.com').waitFor();
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });

  it('an unreachable backend keeps the studio usable in demo mode', async () => {
    const studio = await suite.open();
    const { page } = studio;
    const dialog = await openAccount(page);
    await dialog.getByLabel('Server address').fill('http://127.0.0.1:9');
    await dialog.getByLabel('Email').fill('ada@example.com');
    await dialog.getByLabel('Password').fill('whatever it is');
    await dialog.getByRole('button', { name: 'Sign in' }).click();
    await dialog.getByText('Could not reach the server at http://127.0.0.1:9').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await goLive(studio);
    await page.getByText('Demo Preview live · Marcus').waitFor();
    await studio.context.close();
  });
});
