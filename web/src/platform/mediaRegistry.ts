// Platform media objects, named to the core by handle. The core only ever sees the ids.
const streams = new Map<string, MediaStream>();
// For a stream the page paints itself: the canvas it is the capture of, and what to tell its
// painter when something records or sends it (until then the painter may leave frames out).
export interface Surface {
  canvas: HTMLCanvasElement;
  taken: () => void;
}
const surfaces = new Map<string, Surface>();
let nextId = 1;

export const mediaRegistry = {
  register(stream: MediaStream, prefix = 'stream', surface?: Surface): string {
    const id = `${prefix}-${nextId++}`;
    streams.set(id, stream);
    if (surface) surfaces.set(id, surface);
    return id;
  },
  // A stream the core named itself, painted (when it is) on the same canvas as `paintedLike`.
  registerAs(id: string, stream: MediaStream, paintedLike?: string): void {
    streams.set(id, stream);
    const surface = paintedLike ? surfaces.get(paintedLike) : undefined;
    if (surface) surfaces.set(id, surface);
  },
  get(id: string | null | undefined): MediaStream | null {
    return id ? (streams.get(id) ?? null) : null;
  },
  // The stream for something that records or sends its frames.
  take(id: string | null | undefined): MediaStream | null {
    if (id) surfaces.get(id)?.taken();
    return mediaRegistry.get(id);
  },
  // The canvas the stream captures, when the page paints it. The stage shows that canvas
  // itself: a video of its capture shows each frame only after it has gone through the
  // capture and the video's own frame queue, several display frames later.
  surface(id: string | null | undefined): HTMLCanvasElement | null {
    return id ? (surfaces.get(id)?.canvas ?? null) : null;
  },
  // Stops every track and forgets the stream.
  release(id: string): void {
    streams.get(id)?.getTracks().forEach((t) => t.stop());
    mediaRegistry.forget(id);
  },
  forget(id: string): void {
    streams.delete(id);
    surfaces.delete(id);
  },
};

// Points a video element at a registered stream and starts it; autoplay refusals are
// harmless (the element stays on its first frame) so they are swallowed.
export function bindStream(video: HTMLVideoElement | null, handle: string | null): void {
  if (!video) return;
  const stream = mediaRegistry.get(handle);
  if (video.srcObject !== stream) video.srcObject = stream;
  if (stream) video.play().catch(() => undefined);
}

// Elements the views hand to drivers: the stage's live-output element (a video of the output
// stream, or the canvas the output is painted on) is what snapshots take.
export const stageElements: { aiOutput: HTMLVideoElement | HTMLCanvasElement | null } = { aiOutput: null };
