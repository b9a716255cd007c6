// Loading a clip of the user's own voice: the file is kept in blobRegistry and the core is told
// its name, type, size, whether it plays as audio and the duration its metadata gives.
import type { EventInput } from '../core/protocol';
import { blobRegistry } from '../platform/blobRegistry';

// Whether the web engine reads the clip as audio at all, and the duration its metadata gives (0
// when it gives none, as for a recording made without one).
export function probeAudio(url: string): Promise<{ playable: boolean; durationSec: number }> {
  return new Promise((resolve) => {
    const probe = new Audio();
    probe.preload = 'metadata';
    const done = (playable: boolean, seconds: number) => {
      probe.onloadedmetadata = probe.onerror = null;
      probe.removeAttribute('src');
      resolve({ playable, durationSec: Number.isFinite(seconds) && seconds > 0 ? seconds : 0 });
    };
    probe.onloadedmetadata = () => done(true, probe.duration);
    probe.onerror = () => done(false, 0);
    probe.src = url;
  });
}

export async function loadVoiceSample(file: File, dispatch: (event: EventInput) => void): Promise<void> {
  const blob = blobRegistry.register(file);
  const url = blobRegistry.objectUrl(blob);
  const { playable, durationSec } = url ? await probeAudio(url) : { playable: false, durationSec: 0 };
  dispatch({ type: 'voiceSampleLoaded', blob, name: file.name, mimeType: file.type, sizeBytes: file.size, durationSec, playable });
}
