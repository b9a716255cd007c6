import { describe, expect, it } from 'vitest';
import { screenshotDir as shots, studioSuite } from './support/studioPage';

const suite = studioSuite();

describe('studio interface', () => {
  it('mounts StudioApp into #root with its settings loaded', async () => {
    const page = await suite.browser.newPage({ viewport: { width: 1340, height: 840 } });
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(suite.url);
    await page.locator('#root [data-studio-app][data-settings-loaded="true"]').waitFor();
    await expect(page.locator('h1').textContent()).resolves.toBe('Brivana');
    await expect(page.title()).resolves.toBe('Brivana');
    await page.screenshot({ path: `${shots}foundation-idle.png` });
    expect(errors).toEqual([]);
    await page.close();
  });

  it('keeps a saved setting, and unknown stored keys, across a reload', async () => {
    const context = await suite.browser.newContext();
    const page = await context.newPage();
    await page.goto(suite.url);
    await page.locator('[data-settings-loaded="true"]').waitFor();
    await page.evaluate(() => localStorage.setItem('brivana.settings.v1', JSON.stringify({ laterKey: 7 })));
    await page.reload();
    await page.locator('[data-settings-loaded="true"]').waitFor();

    await page.evaluate(() => {
      const host = window.brivana!.host;
      const settings = { ...host.getViewModel().settings, vpsUrl: 'https://saved.example.com' };
      host.dispatch({ type: 'settingsSaved', settings });
    });
    await page.getByText('Preferences saved').waitFor();

    await page.reload();
    await page.locator('[data-settings-loaded="true"]').waitFor();
    const settings = await page.evaluate(() => window.brivana!.host.getViewModel().settings);
    expect(settings.vpsUrl).toBe('https://saved.example.com');
    expect(settings.laterKey).toBe(7);
    expect(settings.decartModel).toBe('lucy-2.6');
    await context.close();
  });

  it('shows at most three toasts in a polite live region and clears them after 3.4 s', async () => {
    const page = await suite.browser.newPage();
    await page.goto(suite.url);
    await page.locator('[data-settings-loaded="true"]').waitFor();
    await page.evaluate(() => {
      const host = window.brivana!.host;
      for (let i = 0; i < 4; i++) host.dispatch({ type: 'settingsSaved', settings: host.getViewModel().settings });
    });
    const stack = page.locator('.toast-stack');
    await expect(stack.locator('.toast').count()).resolves.toBe(3);
    await expect(stack.getAttribute('aria-live')).resolves.toBe('polite');
    await stack.waitFor({ state: 'detached', timeout: 6000 });
    await page.close();
  });
});
