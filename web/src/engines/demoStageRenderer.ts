// The local demo engine's painter: draws the camera (or the synthetic stage), the avatar tile
// and the vignette from the paint model the core computes, on a canvas of the size and frame rate
// the core chooses, and hands out the canvas capture stream. Geometry that depends only on the
// frame time lives here.
import type { CoreHost } from '../core/coreHost';
import type { DemoCanvas, DemoPaint } from '../core/protocol';
import type { FrameLookInstance } from '../core/wasmModule';
import type { CommandHandlers } from '../platform/commandHandlers';
import { blobRegistry } from '../platform/blobRegistry';
import { mediaRegistry } from '../platform/mediaRegistry';
import { streamInfo } from '../platform/mediaDriver';

const FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';

// The output is captured at 30 fps: drawing more often only costs. Animation frames arrive on
// the display's beat, a little early or late; one up to this much early still counts.
const FRAME_SLACK_MS = 4;

export class DemoStageRenderer {
  readonly canvas: HTMLCanvasElement;
  private readonly ctx: CanvasRenderingContext2D;
  private rafId: number | null = null;
  private sourceVideo: HTMLVideoElement | null = null;
  private outputStream: MediaStream | null = null;
  // The output's video track, which captures a frame only when asked to: once something records
  // or sends the output (it is taken), every drawn frame. Capturing the canvas took some 30 ms of
  // the main thread a frame without a GPU, for frames nobody took.
  private outputVideo: CanvasCaptureMediaStreamTrack | null = null;
  private outputTaken = false;
  private paint!: DemoPaint;
  private avatarImg: HTMLImageElement | null = null;
  private avatarUrl: string | null = null;
  private startTime = performance.now();
  private lastDrawn = -Infinity;
  // A camera frame on its way through the colour kernel; the next is taken when it is out.
  private painting = false;
  // The colour kernel has run once: its first run, on code not yet optimised, is the slowest.
  private kernelWarm = false;

  private readonly frameIntervalMs: number;

  constructor(
    size: DemoCanvas,
    paint: DemoPaint,
    private readonly onFrame: (t: number) => void = () => {},
    // The look's colour program without the canvas filter; without it the canvas filter draws.
    private readonly frameLook: FrameLookInstance | null = null,
    private readonly overlay = new Overlay(),
  ) {
    this.canvas = document.createElement('canvas');
    this.canvas.width = size.width;
    this.canvas.height = size.height;
    this.frameIntervalMs = 1000 / size.frameRate;
    const ctx = this.canvas.getContext('2d');
    if (!ctx) throw new Error(size.unavailableText);
    this.ctx = ctx;
    this.setPaint(paint);
  }

  setPaint(paint: DemoPaint): void {
    this.paint = paint;
    this.setAvatarUrl(paint.avatarBlob ? blobRegistry.objectUrl(paint.avatarBlob) : paint.avatarUrl);
    this.frameLook?.setProgram(JSON.stringify(paint.cameraColour ?? []));
  }

  // The old picture stays until the new one has loaded, and for good if it fails.
  private setAvatarUrl(url: string | null): void {
    if (url === this.avatarUrl) return;
    this.avatarUrl = url;
    if (!url) {
      this.avatarImg = null;
      return;
    }
    const img = new Image();
    img.onload = () => {
      if (this.avatarUrl !== url) return;
      this.avatarImg = img;
      // Before Go Live the layer with the new tile is made while the page is idle.
      if (!this.sourceVideo && this.rafId === null) whenIdle(() => this.prepare());
    };
    img.src = url;
  }

  // Makes what the first camera frame would otherwise wait for, for the current look: the layer
  // over the camera and the colour kernel's first run (over a blank frame of the canvas size).
  prepare(): void {
    const { width, height } = this.canvas;
    const tint = this.paint.tint !== 'transparent' ? this.paint.tint : null;
    this.overlay.rasterized(width, height, tint, this.avatarImg);
    const { frameLook } = this;
    if (this.kernelWarm || this.painting || !frameLook || !this.paint.cameraColour) return;
    const luma = width * height;
    const chroma = luma / 4;
    frameLook.input(luma + 2 * chroma).fill(0);
    frameLook.paintYuv420(width, height, 0, width, luma, width / 2, luma + chroma, width / 2, 1, false, false);
    this.kernelWarm = true;
  }

  start(stream: MediaStream | null): MediaStream {
    this.stop();
    this.startTime = performance.now();
    this.lastDrawn = -Infinity;
    const loop = (t: number) => {
      this.rafId = requestAnimationFrame(loop);
      if (t - this.lastDrawn < this.frameIntervalMs - FRAME_SLACK_MS) return;
      if (!this.draw(t)) return;
      this.lastDrawn = t;
      this.onFrame(t);
    };
    if (stream && stream.getVideoTracks().length > 0) {
      const video = document.createElement('video');
      video.muted = true;
      video.playsInline = true;
      video.srcObject = stream;
      // Drawing starts once the camera plays, or refuses to: a synthetic stage painted while it
      // opens would flash before the camera and keep the main thread from its first frame. The
      // first frame is drawn at once, not an animation frame later.
      const opened = () => {
        if (this.sourceVideo === video) loop(performance.now());
      };
      video.play().then(opened, opened);
      this.sourceVideo = video;
      // The layer over the camera is ready before its first frame: made at start while the page
      // was idle (`demoPrepare`), else now, while the camera opens.
      const { width, height } = this.canvas;
      setTimeout(() => this.overlay.prepare(width, height));
    } else {
      this.rafId = requestAnimationFrame(loop);
    }
    const output = this.canvas.captureStream(0);
    this.outputVideo = (output.getVideoTracks()[0] as CanvasCaptureMediaStreamTrack | undefined) ?? null;
    this.outputTaken = false;
    stream?.getAudioTracks().forEach((track) => output.addTrack(track.clone()));
    this.outputStream = output;
    return output;
  }

  stop(): void {
    if (this.rafId !== null) cancelAnimationFrame(this.rafId);
    this.rafId = null;
    if (this.sourceVideo) {
      this.sourceVideo.pause();
      this.sourceVideo.srcObject = null;
    }
    this.sourceVideo = null;
    this.outputStream?.getTracks().forEach((t) => t.stop());
    this.outputStream = null;
    this.outputVideo = null;
  }

  // False when the frame was left to the one still being painted.
  draw(t: number): boolean {
    const { ctx, canvas } = this;
    const W = canvas.width;
    const H = canvas.height;
    const video = this.sourceVideo;
    if (video && video.readyState >= 2 && video.videoWidth > 0) return this.drawCamera(video);
    ctx.save();
    ctx.clearRect(0, 0, W, H);
    this.drawSyntheticStage(W, H, (t - this.startTime) / 1000);
    ctx.restore();
    ctx.drawImage(this.overlay.over(W, H, null, null), 0, 0);
    this.captureFrame();
    return true;
  }

  // From now on the output's video carries every drawn frame.
  outputWasTaken(): void {
    this.outputTaken = true;
  }

  private captureFrame(): void {
    if (this.outputTaken) this.outputVideo?.requestFrame();
  }

  // The camera with the look, then the tint, the avatar tile and the vignette in one layer
  // (laying them over the camera one by one gives the same picture).
  private drawCamera(video: HTMLVideoElement): boolean {
    if (this.painting) return false;
    const { ctx, canvas, paint, frameLook } = this;
    const W = canvas.width;
    const H = canvas.height;
    const tint = paint.tint !== 'transparent' ? paint.tint : null;
    const overlay = () => {
      ctx.drawImage(this.overlay.over(W, H, tint, this.avatarImg), 0, 0);
      this.captureFrame();
    };
    if (!paint.cameraColour || !frameLook) {
      ctx.filter = paint.cameraFilter;
      drawCover(ctx, video, W / 2, H / 2, W, H);
      ctx.filter = 'none';
      overlay();
      return true;
    }
    const planes = cameraPlanes(video, W, H);
    if (!planes) {
      // Frames the kernel cannot read as they come: drawn, read back and painted in place.
      drawCover(ctx, video, W / 2, H / 2, W, H);
      const image = ctx.getImageData(0, 0, W, H);
      frameLook.output(image.data.length).set(image.data);
      frameLook.paintRgba(W * H);
      image.data.set(frameLook.output(image.data.length));
      ctx.putImageData(image, 0, 0);
      overlay();
      return true;
    }
    this.painting = true;
    const { frame, nv12, bt709, fullRange } = planes;
    frame
      .copyTo(frameLook.input(frame.allocationSize()))
      .then((layout) => {
        const [y, u, v] = layout;
        if (this.sourceVideo !== video || !y || !u) return;
        const painted = nv12
          ? frameLook.paintYuv420(W, H, y.offset, y.stride, u.offset, u.stride, u.offset + 1, u.stride, 2, bt709, fullRange)
          : !!v && frameLook.paintYuv420(W, H, y.offset, y.stride, u.offset, u.stride, v.offset, v.stride, 1, bt709, fullRange);
        if (!painted) return;
        this.kernelWarm = true;
        const pixels = frameLook.output(W * H * 4);
        ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels.buffer as ArrayBuffer, pixels.byteOffset, pixels.length), W, H), 0, 0);
        overlay();
      })
      .catch(() => {})
      .finally(() => {
        frame.close();
        this.painting = false;
      });
    return true;
  }

  private drawSyntheticStage(W: number, H: number, S: number): void {
    const { ctx } = this;
    const paint = this.paint;
    const bg = ctx.createRadialGradient(W * (0.5 + Math.sin(0.6 * S) * 0.08), 0.42 * H, 40, 0.5 * W, 0.5 * H, 0.65 * W);
    bg.addColorStop(0, '#1f293b');
    bg.addColorStop(0.55, '#0f131c');
    bg.addColorStop(1, '#07090d');
    ctx.fillStyle = bg;
    ctx.fillRect(0, 0, W, H);

    ctx.strokeStyle = 'rgba(255, 255, 255, 0.09)';
    ctx.lineWidth = 1.5;
    for (const [cx, cy, dx, dy] of [
      [42, 42, 1, 1],
      [W - 42, 42, -1, 1],
      [42, H - 42, 1, -1],
      [W - 42, H - 42, -1, -1],
    ] as const) {
      ctx.beginPath();
      ctx.moveTo(cx, cy + 24 * dy);
      ctx.lineTo(cx, cy);
      ctx.lineTo(cx + 24 * dx, cy);
      ctx.stroke();
    }

    const X = 0.5 * W;
    const Y = 0.47 * H + Math.sin(2.1 * S) * 6;
    if (this.avatarImg) {
      ctx.save();
      roundedRect(ctx, X - 125, Y - 125, 250, 250, 28);
      ctx.clip();
      ctx.filter = paint.avatarFilter;
      drawCover(ctx, this.avatarImg, X, Y, 250);
      ctx.restore();
      roundedRect(ctx, X - 125, Y - 125, 250, 250, 28);
      ctx.lineWidth = 2;
      ctx.strokeStyle = paint.avatarStroke;
      ctx.stroke();
    } else {
      ctx.fillStyle = 'rgba(255, 255, 255, 0.06)';
      ctx.beginPath();
      ctx.arc(X, Y - 32, 64, 0, Math.PI * 2);
      ctx.fill();
      ctx.beginPath();
      ctx.ellipse(X, Y + 92, 118, 72, 0, Math.PI, 0);
      ctx.fill();
    }

    ctx.textAlign = 'center';
    ctx.fillStyle = 'rgba(243, 244, 246, 0.82)';
    ctx.font = `600 20px ${FONT_FAMILY}`;
    ctx.fillText(paint.title, X, H - 116);
    ctx.fillStyle = 'rgba(156, 163, 178, 0.78)';
    ctx.font = `400 14px ${FONT_FAMILY}`;
    ctx.fillText(paint.subtitle, X, H - 88);
  }
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

// Draws the picture scaled to cover a width×height box centred on (cx, cy).
function drawCover(
  ctx: CanvasRenderingContext2D,
  picture: HTMLImageElement | HTMLVideoElement,
  cx: number,
  cy: number,
  width: number,
  height = width,
): void {
  const [pw, ph] =
    picture instanceof HTMLVideoElement ? [picture.videoWidth, picture.videoHeight] : [picture.naturalWidth, picture.naturalHeight];
  const scale = Math.max(width / pw, height / ph);
  ctx.drawImage(picture, cx - (pw * scale) / 2, cy - (ph * scale) / 2, pw * scale, ph * scale);
}

// The camera's current frame as 4:2:0 planes the colour kernel reads, when it is exactly the
// canvas size (no scaling to do) in a layout and colour matrix the kernel knows.
function cameraPlanes(video: HTMLVideoElement, W: number, H: number) {
  if (typeof VideoFrame === 'undefined' || video.videoWidth !== W || video.videoHeight !== H) return null;
  let frame: VideoFrame;
  try {
    frame = new VideoFrame(video);
  } catch {
    return null;
  }
  const { matrix, fullRange } = frame.colorSpace;
  const known = matrix === null || matrix === 'bt709' || matrix === 'bt470bg' || matrix === 'smpte170m';
  const sized = frame.visibleRect?.width === W && frame.visibleRect?.height === H;
  if ((frame.format !== 'I420' && frame.format !== 'NV12') || !known || !sized) {
    frame.close();
    return null;
  }
  return { frame, nv12: frame.format === 'NV12', bt709: matrix === 'bt709', fullRange: fullRange ?? false };
}

// The tint, the avatar tile and the vignette as one layer, drawn again only when one changes.
// The vignette is a layer of its own, made once per size: rasterizing its radial gradient over
// the whole canvas took some 85 ms at 1280×720 without a GPU, where a tint or a tile takes a
// few ms.
class Overlay {
  private readonly canvas = document.createElement('canvas');
  // The vignette's top-left quarter on an even size (it is symmetric about both centre lines, so
  // the layer draws it mirrored into the other three), else the whole of it: a quarter holds a
  // quarter of the memory and is rasterized in a quarter of the time.
  private readonly vignette = document.createElement('canvas');
  private vignetteSize: [number, number] | null = null;
  private key: [number, number, string | null, HTMLImageElement | null] | null = null;

  // Rasterizes the vignette for this size now (a canvas draws lazily, on first use).
  prepare(W: number, H: number): void {
    const v = this.vignette;
    if (this.vignetteSize?.[0] === W && this.vignetteSize[1] === H) return;
    this.vignetteSize = null;
    const even = W % 2 === 0 && H % 2 === 0;
    v.width = even ? W / 2 : W;
    v.height = even ? H / 2 : H;
    const ctx = v.getContext('2d');
    if (!ctx) return;
    // Inner radius 0 with the clear stop moved out to where the inner circle was: the same
    // gradient, on the painter's cheaper path for concentric circles.
    const inner = H * 0.35;
    const outer = W * 0.7;
    const gradient = ctx.createRadialGradient(W / 2, H / 2, 0, W / 2, H / 2, outer);
    gradient.addColorStop(inner / outer, 'rgba(0,0,0,0)');
    gradient.addColorStop(1, 'rgba(0,0,0,0.34)');
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, v.width, v.height);
    ctx.getImageData(0, 0, 1, 1);
    this.vignetteSize = [W, H];
  }

  private drawVignette(ctx: CanvasRenderingContext2D, W: number, H: number): void {
    this.prepare(W, H);
    if (!this.vignetteSize) return;
    const v = this.vignette;
    if (v.width === W) {
      ctx.drawImage(v, 0, 0);
      return;
    }
    for (const [sx, sy] of [
      [1, 1],
      [-1, 1],
      [1, -1],
      [-1, -1],
    ] as const) {
      ctx.setTransform(sx, 0, 0, sy, sx < 0 ? W : 0, sy < 0 ? H : 0);
      ctx.drawImage(v, 0, 0);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  }

  // The layer, rasterized now rather than when it is first drawn over a frame.
  rasterized(W: number, H: number, tint: string | null, tile: HTMLImageElement | null): void {
    const k = this.key;
    const made = k && k[0] === W && k[1] === H && k[2] === tint && k[3] === tile;
    if (!made) this.over(W, H, tint, tile).getContext('2d')?.getImageData(0, 0, 1, 1);
  }

  over(W: number, H: number, tint: string | null, tile: HTMLImageElement | null): HTMLCanvasElement {
    const k = this.key;
    if (k && k[0] === W && k[1] === H && k[2] === tint && k[3] === tile) return this.canvas;
    this.key = [W, H, tint, tile];
    this.canvas.width = W;
    this.canvas.height = H;
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return this.canvas;
    if (tint) {
      ctx.fillStyle = tint;
      ctx.fillRect(0, 0, W, H);
    }
    if (tile) {
      const x = W - 116;
      const y = H - 116;
      ctx.save();
      roundedRect(ctx, x, y, 96, 96, 14);
      ctx.clip();
      drawCover(ctx, tile, x + 48, y + 48, 96);
      ctx.restore();
      roundedRect(ctx, x, y, 96, 96, 14);
      ctx.strokeStyle = 'rgba(255,255,255,0.45)';
      ctx.lineWidth = 2;
      ctx.stroke();
    }
    this.drawVignette(ctx, W, H);
    return this.canvas;
  }
}

// Runs work the page can do whenever it is idle.
const whenIdle = (work: () => void) =>
  typeof requestIdleCallback === 'function' ? requestIdleCallback(work, { timeout: 2000 }) : setTimeout(work);

export function demoStageDriver() {
  let renderer: DemoStageRenderer | null = null;
  const overlay = new Overlay();
  let host: CoreHost | null = null;
  let outputId: string | null = null;
  let preparing: DemoPaint | null = null;
  let started = false;
  const ensure = (h: CoreHost, canvas: DemoCanvas, paint: DemoPaint): DemoStageRenderer => {
    host = h;
    renderer ??= new DemoStageRenderer(
      canvas,
      paint,
      (t) => host?.dispatch({ type: 'demoFrame', t }),
      h.createFrameLook(),
      overlay,
    );
    return renderer;
  };
  const forgetOutput = () => {
    if (outputId) mediaRegistry.forget(outputId);
    outputId = null;
  };
  return {
    // Once the page is idle, for the newest look asked for; never after the painter started.
    demoPrepare: ({ canvas, paint }, h) => {
      const waiting = preparing !== null;
      preparing = paint;
      if (waiting) return;
      whenIdle(() => {
        const look = preparing;
        preparing = null;
        if (!look || started) return;
        try {
          const r = ensure(h, canvas, look);
          r.setPaint(look);
          r.prepare();
        } catch {
          // A painter that cannot be made says so when it starts.
        }
      });
    },
    demoStart: ({ generation, sourceStreamId, paint, canvas }, h) => {
      started = true;
      try {
        const r = ensure(h, canvas, paint);
        r.setPaint(paint);
        forgetOutput();
        const output = r.start(mediaRegistry.get(sourceStreamId));
        outputId = mediaRegistry.register(output, 'demo', { canvas: r.canvas, taken: () => r.outputWasTaken() });
        h.dispatch({ type: 'engineRemoteStream', engine: 'demo', generation, stream: streamInfo(outputId, output) });
        h.dispatch({ type: 'engineConnectResult', engine: 'demo', generation, ok: true, error: '', result: null });
      } catch (error) {
        const message = error instanceof Error ? error.message : '';
        h.dispatch({ type: 'engineConnectResult', engine: 'demo', generation, ok: false, error: message, result: null });
      }
    },
    demoUpdate: ({ paint }) => renderer?.setPaint(paint),
    demoStop: () => {
      renderer?.stop();
      forgetOutput();
    },
  } satisfies CommandHandlers;
}
