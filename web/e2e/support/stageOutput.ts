// The stage's live output as the user sees it: the canvas the demo engine paints, or the video
// of another engine's stream.
import type { Page } from 'playwright-core';

// An expression, true once the stage shows a picture (a painted canvas, a video with a frame).
export const stageShowsPicture = `(() => {
  const output = document.querySelector('.stage-frame [data-feed="ai"]');
  if (output instanceof HTMLVideoElement) return output.readyState >= 2 && output.videoWidth > 0;
  if (!(output instanceof HTMLCanvasElement)) return false;
  const probe = document.createElement('canvas').getContext('2d');
  probe.drawImage(output, 0, 0, 1, 1);
  return probe.getImageData(0, 0, 1, 1).data[3] > 0;
})()`;

// The RGBA bytes, shrunk to width×height, of the next picture on the stage: a video's next
// frame, or the canvas once it holds a picture (it is transparent until its first paint),
// looked at on every display frame.
export function stagePicture(page: Page, width = 64, height = 36): Promise<number[]> {
  return page.evaluate(
    ([w, h]) =>
      new Promise<number[]>((resolve) => {
        const read = (source: CanvasImageSource) => {
          const ctx = Object.assign(document.createElement('canvas'), { width: w, height: h }).getContext('2d')!;
          ctx.drawImage(source, 0, 0, w, h);
          return [...ctx.getImageData(0, 0, w, h).data];
        };
        const watch = () => {
          const output = document.querySelector('.stage-frame [data-feed="ai"]');
          if (output instanceof HTMLVideoElement && output.srcObject) {
            output.requestVideoFrameCallback(() => resolve(read(output)));
          } else if (output instanceof HTMLCanvasElement) {
            const pixels = read(output);
            if (pixels.some((v, i) => i % 4 === 3 && v > 0)) resolve(pixels);
            else requestAnimationFrame(watch);
          } else {
            setTimeout(watch, 5);
          }
        };
        watch();
      }),
    [width, height] as const,
  );
}

// The mean red, green and blue of RGBA bytes.
export function meanColour(pixels: number[]): number[] {
  const sum = [0, 0, 0];
  for (let i = 0; i < pixels.length; i += 4) for (let c = 0; c < 3; c++) sum[c]! += pixels[i + c]!;
  return sum.map((s) => s / (pixels.length / 4));
}
