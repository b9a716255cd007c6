// Loading a clip of the user's own voice: the file is kept in blobRegistry and the core is told
// its name, type, size and the duration its metadata gives (0 when it gives none).
import type { EventInput } from '../core/protocol';
import { blobRegistry } from '../studio/blobRegistry';

export function readDuration(url: string): Promise<number> {
  return new Promise((resolve) => {
    const probe = new Audio();
    probe.preload = 'metadata';
    const done = (seconds: number) => {
      probe.onloadedmetadata = probe.onerror = null;
      probe.removeAttribute('src');
      resolve(Number.isFinite(seconds) && seconds > 0 ? seconds : 0);
    };
    probe.onloadedmetadata = () => done(probe.duration);
    probe.onerror = () => done(0);
    probe.src = url;
  });
}

export async function loadVoiceSample(file: File, dispatch: (event: EventInput) => void): Promise<void> {
  const blob = blobRegistry.register(file);
  const url = blobRegistry.objectUrl(blob);
  const durationSec = url ? await readDuration(url) : 0;
  dispatch({ type: 'voiceSampleLoaded', blob, name: file.name, mimeType: file.type, sizeBytes: file.size, durationSec });
}
