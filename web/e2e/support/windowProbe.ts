import { expect } from 'vitest';

// Runs inside the page (browser or host): what of the Live Cam chrome a person can see and
// reach without scrolling. Self-contained, so it can be sent to the page as source text.
export function probeWindow() {
  const rect = (selector: string) => {
    const r = document.querySelector(selector)?.getBoundingClientRect();
    return r && { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
  };
  const topBar = rect('.top-bar');
  const controlBar = rect('.control-dock');
  const bottomStack = rect('.stage-bottom-stack');
  const chrome = { topBar, controlBar };
  const outside = Object.entries(chrome)
    .filter(([, r]) => !r || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth)
    .map(([name]) => name);

  // A control is reachable when a click at its centre lands on it. Controls scrolled out of a
  // bar too narrow for them are reached by scrolling the bar sideways, so only those in it count.
  const coveredControls = [...document.querySelectorAll<HTMLButtonElement>('.control-dock button')]
    .filter((button) => {
      const r = button.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      if (controlBar && (x < controlBar.left || x > controlBar.right)) return false;
      const hit = document.elementFromPoint(x, y);
      return !hit || !button.contains(hit);
    })
    .map((button) => button.getAttribute('aria-label') ?? button.textContent);

  const toasts = [...document.querySelectorAll('.toast')];
  const toastsOverBar = toasts
    .filter((toast) => {
      const r = toast.getBoundingClientRect();
      const b = bottomStack;
      return !!b && r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
    })
    .map((toast) => toast.textContent);

  return {
    viewport: { width: innerWidth, height: innerHeight },
    pageScroll: {
      scrollHeight: document.scrollingElement!.scrollHeight,
      shellScrollTop: document.querySelector('.studio-shell')!.scrollTop,
    },
    topBar,
    controlBar,
    bottomStack,
    stage: rect('.stage-frame'),
    outside,
    coveredControls,
    toasts: toasts.length,
    toastsOverBar,
  };
}

export type WindowProbe = ReturnType<typeof probeWindow>;

// Everything a person needs from the Live Cam chrome, at the moment of the probe.
export function expectChromeInReach(view: WindowProbe) {
  expect(view.pageScroll).toEqual({ scrollHeight: view.viewport.height, shellScrollTop: 0 });
  expect(view.outside).toEqual([]);
  // The bar sits under the stage, not over the video.
  expect(view.stage!.bottom).toBeLessThanOrEqual(view.bottomStack!.top);
  expect(view.coveredControls).toEqual([]);
  expect(view.toastsOverBar).toEqual([]);
}
