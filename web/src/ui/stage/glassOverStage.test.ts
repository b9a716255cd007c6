import { describe, expect, it } from 'vitest';
import { boxesMeet } from './glassOverStage';

const box = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height });

describe('boxesMeet', () => {
  const stage = box(20, 98, 948, 533); // bottom 631
  it.each([
    ['a bar in the gap under the stage', box(119, 660, 750, 54), false],
    ['a bar whose top touches the stage bottom', box(119, 631, 750, 54), false],
    ['a bar over the stage bottom by 4 px', box(119, 627, 750, 54), true],
    ['a bar lifted well over the stage', box(119, 527, 750, 54), true],
    ['a bar beside the stage at its height', box(968, 300, 200, 54), false],
    ['a bar past the stage left edge, overlapping it by a pixel', box(-180, 300, 201, 54), true],
    ['a bar holding the whole stage', box(0, 0, 1340, 840), true],
  ])('%s: %s', (_, bar, meets) => {
    expect(boxesMeet(bar, stage)).toBe(meets);
    expect(boxesMeet(stage, bar)).toBe(meets);
  });
});
