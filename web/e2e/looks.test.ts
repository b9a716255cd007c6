// The looks painted by the colour kernel against the canvas filter they stand for, pixel by
// pixel, for every filter of the effect and persona tables: on a fixture of hues, saturations
// and lightnesses read back as RGBA, and on a camera frame taken as its 4:2:0 planes.
import { describe, expect, it } from 'vitest';
import { studioSuite } from './support/studioPage';

const suite = studioSuite();

// Worst and mean per-channel difference (in 8-bit levels) of each look, by filter.
type Differences = Record<string, { worst: number; mean: number; painted: boolean }>;

// The canvas's own conversion of a camera frame differs from the exact one by up to 3 levels
// (its fixed-point 4:2:0 conversion), and so do its brightness steps on a few pixels.
const MAX_LEVELS = 3;

describe('the looks without the canvas filter', () => {
  it('match the canvas filter on every table filter, for read-back pixels and camera planes', async () => {
    const { page } = await suite.open();
    const result = await page.evaluate(async () => {
      const host = window.brivana!.host;
      const look = host.createFrameLook();
      const filters = [
        ...new Set([
          'contrast(1.06) saturate(1.08)',
          ...host.catalogues.liveEffects.map((e) => e.demoFilter),
          ...host.catalogues.personas.map((p) => p.demoFilter),
        ]),
      ];
      const compare = (painted: Uint8Array | Uint8ClampedArray, drawn: Uint8ClampedArray) => {
        let worst = 0;
        let sum = 0;
        for (let i = 0; i < drawn.length; i++) {
          if (i % 4 === 3) continue;
          const d = Math.abs(painted[i]! - drawn[i]!);
          worst = Math.max(worst, d);
          sum += d;
        }
        return { worst, mean: sum / ((drawn.length * 3) / 4) };
      };
      const canvasWith = (filter: string, picture: CanvasImageSource, width: number, height: number) => {
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        const ctx = canvas.getContext('2d')!;
        ctx.filter = filter;
        ctx.drawImage(picture, 0, 0);
        return ctx.getImageData(0, 0, width, height).data;
      };

      // Every hue across, lightness down, three saturations in turn.
      const W = 180;
      const H = 96;
      const fixture = document.createElement('canvas');
      fixture.width = W;
      fixture.height = H;
      const f = fixture.getContext('2d')!;
      for (let x = 0; x < W; x++)
        for (let y = 0; y < H; y++) {
          f.fillStyle = `hsl(${(x * 360) / W}, ${100 - (y % 3) * 40}%, ${(y * 100) / (H - 1)}%)`;
          f.fillRect(x, y, 1, 1);
        }
      const source = f.getImageData(0, 0, W, H).data;
      const rgba: Differences = {};
      for (const filter of filters) {
        look.setProgram(JSON.stringify(host.colourProgram(filter)));
        look.output(source.length).set(source);
        look.paintRgba(W * H);
        rgba[filter] = { ...compare(look.output(source.length), canvasWith(filter, fixture, W, H)), painted: true };
      }

      const camera = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 } });
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = camera;
      await video.play();
      while (video.readyState < 2) await new Promise((r) => requestAnimationFrame(r));
      const frame = new VideoFrame(video);
      const format = frame.format;
      const planes: Differences = {};
      for (const filter of filters) {
        look.setProgram(JSON.stringify(host.colourProgram(filter)));
        const [y, u, v] = await frame.copyTo(look.input(frame.allocationSize()));
        const { matrix, fullRange } = frame.colorSpace;
        const w = frame.visibleRect!.width;
        const h = frame.visibleRect!.height;
        const nv12 = format === 'NV12';
        const painted = look.paintYuv420(
          w, h, y!.offset, y!.stride, u!.offset, u!.stride, nv12 ? u!.offset + 1 : v!.offset,
          nv12 ? u!.stride : v!.stride, nv12 ? 2 : 1, matrix === 'bt709', fullRange ?? false,
        );
        planes[filter] = { ...compare(look.output(w * h * 4), canvasWith(filter, frame, w, h)), painted };
      }
      frame.close();
      camera.getTracks().forEach((t) => t.stop());
      look.delete();
      return { filters: filters.length, rgba, planes, format };
    });
    console.log(JSON.stringify(result));
    expect(result.filters).toBeGreaterThanOrEqual(7);
    expect(['I420', 'NV12']).toContain(result.format);
    for (const [name, differences] of [['read-back', result.rgba], ['camera planes', result.planes]] as const)
      for (const [filter, d] of Object.entries(differences)) {
        expect(d.painted, `${name}: ${filter}`).toBe(true);
        expect(d.worst, `${name}: ${filter} (mean ${d.mean.toFixed(2)})`).toBeLessThanOrEqual(MAX_LEVELS);
        expect(d.mean, `${name}: ${filter}`).toBeLessThan(1.2);
      }
  });
});
