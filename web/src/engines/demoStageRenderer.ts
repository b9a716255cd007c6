// The local demo engine's painter: draws the camera (or the synthetic stage), the avatar tile
// and the vignette on a 1280×720 canvas from the paint model the core computes, and hands out
// the canvas capture stream. Geometry that depends only on the frame time lives here.
import type { CoreHost } from '../core/coreHost';
import type { DemoPaint } from '../core/protocol';
import type { CommandHandlers } from '../studio/platformCommands';
import { mediaRegistry } from '../studio/mediaRegistry';
import { streamInfo } from '../studio/mediaDriver';

const FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';

export class DemoStageRenderer {
  readonly canvas: HTMLCanvasElement;
  private readonly ctx: CanvasRenderingContext2D;
  private rafId: number | null = null;
  private sourceVideo: HTMLVideoElement | null = null;
  private outputStream: MediaStream | null = null;
  private paint: DemoPaint | null = null;
  private avatarImg: HTMLImageElement | null = null;
  private avatarUrl: string | null = null;
  private startTime = performance.now();

  constructor(
    width = 1280,
    height = 720,
    private readonly onFrame: (t: number) => void = () => {},
  ) {
    this.canvas = document.createElement('canvas');
    this.canvas.width = width;
    this.canvas.height = height;
    const ctx = this.canvas.getContext('2d');
    if (!ctx) throw new Error('Could not initialize 2D canvas context for demo preview.');
    this.ctx = ctx;
  }

  setPaint(paint: DemoPaint): void {
    this.paint = paint;
    this.setAvatarUrl(paint.avatarUrl);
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
      if (this.avatarUrl === url) this.avatarImg = img;
    };
    img.src = url;
  }

  start(stream: MediaStream | null): MediaStream {
    this.stop();
    this.startTime = performance.now();
    const loop = (t: number) => {
      this.draw(t);
      this.onFrame(t);
      this.rafId = requestAnimationFrame(loop);
    };
    if (stream && stream.getVideoTracks().length > 0) {
      const video = document.createElement('video');
      video.muted = true;
      video.playsInline = true;
      video.srcObject = stream;
      // Drawing starts once the camera plays, or refuses to: a synthetic stage painted while it
      // opens would flash before the camera and keep the main thread from its first frame.
      const opened = () => {
        if (this.sourceVideo === video) this.rafId = requestAnimationFrame(loop);
      };
      video.play().then(opened, opened);
      this.sourceVideo = video;
    } else {
      this.rafId = requestAnimationFrame(loop);
    }
    const output = this.canvas.captureStream(30);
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
  }

  draw(t: number): void {
    const { ctx, canvas } = this;
    const W = canvas.width;
    const H = canvas.height;
    const S = (t - this.startTime) / 1000;
    const paint = this.paint;
    const video = this.sourceVideo;
    const cameraUsable = !!video && video.readyState >= 2 && video.videoWidth > 0;
    ctx.save();
    ctx.clearRect(0, 0, W, H);

    if (cameraUsable && video) {
      ctx.filter = paint?.cameraFilter ?? 'none';
      const scale = Math.max(W / video.videoWidth, H / video.videoHeight);
      const w = video.videoWidth * scale;
      const h = video.videoHeight * scale;
      ctx.drawImage(video, (W - w) / 2, (H - h) / 2, w, h);
      ctx.filter = 'none';
      if (paint && paint.tint && paint.tint !== 'transparent') {
        ctx.fillStyle = paint.tint;
        ctx.fillRect(0, 0, W, H);
      }
    } else {
      this.drawSyntheticStage(W, H, S);
    }

    if (cameraUsable && this.avatarImg) {
      const x = W - 116;
      const y = H - 116;
      ctx.save();
      roundedRect(ctx, x, y, 96, 96, 14);
      ctx.clip();
      drawCover(ctx, this.avatarImg, x + 48, y + 48, 96);
      ctx.restore();
      roundedRect(ctx, x, y, 96, 96, 14);
      ctx.strokeStyle = 'rgba(255,255,255,0.45)';
      ctx.lineWidth = 2;
      ctx.stroke();
    }

    const vignette = ctx.createRadialGradient(W / 2, H / 2, H * 0.35, W / 2, H / 2, W * 0.7);
    vignette.addColorStop(0, 'rgba(0,0,0,0)');
    vignette.addColorStop(1, 'rgba(0,0,0,0.34)');
    ctx.fillStyle = vignette;
    ctx.fillRect(0, 0, W, H);
    ctx.restore();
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
      ctx.filter = paint?.avatarFilter ?? 'none';
      drawCover(ctx, this.avatarImg, X, Y, 250);
      ctx.restore();
      roundedRect(ctx, X - 125, Y - 125, 250, 250, 28);
      ctx.lineWidth = 2;
      ctx.strokeStyle = paint?.avatarStroke ?? '#0A84FF';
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
    ctx.fillText(paint?.title ?? 'Brivana · Demo Stage', X, H - 116);
    ctx.fillStyle = 'rgba(156, 163, 178, 0.78)';
    ctx.font = `400 14px ${FONT_FAMILY}`;
    ctx.fillText(paint?.subtitle ?? '', X, H - 88);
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

// Draws the picture scaled to cover a size×size square centred on (cx, cy).
function drawCover(ctx: CanvasRenderingContext2D, img: HTMLImageElement, cx: number, cy: number, size: number): void {
  const scale = Math.max(size / img.naturalWidth, size / img.naturalHeight);
  const w = img.naturalWidth * scale;
  const h = img.naturalHeight * scale;
  ctx.drawImage(img, cx - w / 2, cy - h / 2, w, h);
}

export function demoStageDriver() {
  let renderer: DemoStageRenderer | null = null;
  let host: CoreHost | null = null;
  let outputId: string | null = null;
  const ensure = (h: CoreHost): DemoStageRenderer => {
    host = h;
    renderer ??= new DemoStageRenderer(1280, 720, (t) => host?.dispatch({ type: 'demoFrame', t }));
    return renderer;
  };
  const forgetOutput = () => {
    if (outputId) mediaRegistry.forget(outputId);
    outputId = null;
  };
  return {
    demoStart: ({ generation, sourceStreamId, paint }, h) => {
      try {
        const r = ensure(h);
        r.setPaint(paint);
        forgetOutput();
        const output = r.start(mediaRegistry.get(sourceStreamId));
        outputId = mediaRegistry.register(output, 'demo');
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
