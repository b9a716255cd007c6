import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { goLive, studioSuite, screenshotDir } from './support/studioPage';
import { expectChromeInReach, probeWindow } from './support/windowProbe';

const suite = studioSuite();

const probe = (page: Page) => page.evaluate(probeWindow);

describe('the Live Cam window at its allowed sizes', () => {
  // The host's minimum size sits exactly on the one-column breakpoint; 961 is the first
  // two-column width at the minimum height.
  const sizes = [
    { width: 960, height: 640 },
    { width: 961, height: 640 },
    { width: 1340, height: 840 },
    { width: 1920, height: 1080 },
  ];

  it.each(sizes)('at $width×$height the top bar and the control bar stay in view and reachable while toasts show', async (size) => {
    const studio = await suite.open(size);
    const { page } = studio;
    expectChromeInReach(await probe(page));

    await goLive(studio);
    await page.locator('.toast').first().waitFor();
    const live = await probe(page);
    expect(live.toasts).toBeGreaterThan(0);
    expectChromeInReach(live);
    await page.screenshot({ path: `${screenshotDir}layout-live-${size.width}x${size.height}.png` });

    await page.getByRole('button', { name: 'Stop Live' }).click();
    await page.getByText('Camera stream stopped').waitFor();
    const stopped = await probe(page);
    expect(stopped.toasts).toBeGreaterThan(0);
    expectChromeInReach(stopped);
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });

  // Each bar under the stage: whether its box meets the stage frame's, and its backdrop filter.
  const barsGlass = (page: Page) =>
    page.evaluate(() => {
      const stage = document.querySelector('.stage-frame')!.getBoundingClientRect();
      return [...document.querySelectorAll('.stage-bottom-stack > *')].map((bar) => {
        const box = bar.getBoundingClientRect();
        const overStage = box.left < stage.right && stage.left < box.right && box.top < stage.bottom && stage.top < box.bottom;
        return { bar: bar.className, overStage, backdrop: getComputedStyle(bar).backdropFilter };
      });
    });
  const expectBlurOnlyOverStage = (bars: Awaited<ReturnType<typeof barsGlass>>) => {
    for (const { bar, overStage, backdrop } of bars) expect(backdrop, bar).toBe(overStage ? 'blur(22px) saturate(1.4)' : 'none');
  };

  it.each(sizes)('at $width×$height, live, a bar under the stage blurs only while the stage is behind it', async (size) => {
    const studio = await suite.open(size);
    const { page } = studio;
    await goLive(studio);
    const closed = await barsGlass(page);
    expect(closed.map((b) => b.bar)).toEqual(['voice-stage-bar', 'quick-effects', 'control-dock']);
    expectBlurOnlyOverStage(closed);
    // Where the stage is not held by the window's height, the bars lie clear of it.
    if (size.width === 1340) expect(closed.filter((b) => b.overStage)).toEqual([]);

    // The background panel lifts the bars above it over the stage; closed, they leave it again.
    const pill = page.getByRole('button', { name: /^Background:/ });
    await pill.click();
    await page.locator('.background-panel').waitFor();
    const open = await barsGlass(page);
    expect(open.find((b) => b.bar === 'voice-stage-bar')!.overStage).toBe(true);
    expectBlurOnlyOverStage(open);
    await pill.click();
    await page.locator('.background-panel').waitFor({ state: 'detached' });
    expect(await barsGlass(page)).toEqual(closed);
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });

  it('at the one-column width the inspector lies below the stage and the shell scrolls to it', async () => {
    const studio = await suite.open({ width: 960, height: 640 });
    const { page } = studio;
    const inspector = page.locator('.inspector');
    // Below the fold (to within layout rounding) until the shell scrolls to it.
    expect((await inspector.boundingBox())!.y).toBeGreaterThan(639);
    await inspector.scrollIntoViewIfNeeded();
    expect((await inspector.boundingBox())!.y).toBeLessThan(600);
    const scrolled = await probe(page);
    expect(scrolled.pageScroll.shellScrollTop).toBeGreaterThan(0);
    expect(scrolled.pageScroll.scrollHeight).toBe(640);
    expect(scrolled.topBar!.top).toBe(0);
    await studio.context.close();
  });
});
