import { useLayoutEffect } from 'react';

type Box = Pick<DOMRectReadOnly, 'left' | 'right' | 'top' | 'bottom'>;

// Whether two boxes share some area (boxes that only touch do not).
export function boxesMeet(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The bars under the stage are glass, but their blur shows only where the stage is behind them:
// over the column's plain background it gives back the same colour. Without a GPU the
// compositor blurs again, for every frame the stage paints, each bar within the blur's reach of
// the stage (and each bar within reach of one blurred again), which cost the live output close to
// half its frame rate. So a bar blurs only while it lies over the stage frame (the stylesheet
// reads `data-over-stage`): the background panel lifts the bars above it over the stage, and a
// window short for its width brings the top one over the stage's bottom edge.
export function useGlassOverStage(bars: HTMLElement | null): void {
  useLayoutEffect(() => {
    const column = bars?.parentElement;
    const stage = column?.querySelector<HTMLElement>('.stage-frame');
    if (!bars || !column || !stage) return;
    const mark = () => {
      const stageBox = stage.getBoundingClientRect();
      for (const bar of bars.children) bar.toggleAttribute('data-over-stage', boxesMeet(bar.getBoundingClientRect(), stageBox));
    };
    mark();
    // Where the bars lie against the stage follows from the column's, the stage's and the
    // stack's sizes; a bar that comes or goes changes the stack's.
    const resizes = new ResizeObserver(mark);
    for (const box of [column, stage, bars]) resizes.observe(box);
    const comings = new MutationObserver(mark);
    comings.observe(bars, { childList: true });
    return () => {
      resizes.disconnect();
      comings.disconnect();
    };
  }, [bars]);
}
