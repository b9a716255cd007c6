// Platform media objects, named to the core by handle. The core only ever sees the ids.
const streams = new Map<string, MediaStream>();
let nextId = 1;

export const mediaRegistry = {
  register(stream: MediaStream, prefix = 'stream'): string {
    const id = `${prefix}-${nextId++}`;
    streams.set(id, stream);
    return id;
  },
  get(id: string | null | undefined): MediaStream | null {
    return id ? (streams.get(id) ?? null) : null;
  },
  // Stops every track and forgets the stream.
  release(id: string): void {
    streams.get(id)?.getTracks().forEach((t) => t.stop());
    streams.delete(id);
  },
  forget(id: string): void {
    streams.delete(id);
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

// Elements the views hand to drivers: the stage's live-output video is what snapshots take.
export const stageElements: { aiVideo: HTMLVideoElement | null } = { aiVideo: null };
