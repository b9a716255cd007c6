import { describe, expect, it } from 'vitest';
import { fittedSize } from './pictureEncoder';

describe('the stored picture size', () => {
  it('keeps the long side at most the limit, the shape as it was, and never enlarges', () => {
    const cases: [number, number, { width: number; height: number }][] = [
      [4032, 3024, { width: 1024, height: 768 }],
      [3024, 4032, { width: 768, height: 1024 }],
      [1024, 1024, { width: 1024, height: 1024 }],
      [300, 400, { width: 300, height: 400 }],
      [5000, 3, { width: 1024, height: 1 }],
    ];
    for (const [width, height, expected] of cases) expect(fittedSize(width, height, 1024), `${width}x${height}`).toEqual(expected);
  });
});
