// The level meter: the live microphone as a few band levels on every display frame. The levels
// change sixty times a second, so they go from here straight to the meters' views rather than
// through the core; the core says how the bands are read (MicMeter) and when the meter runs.
import type { MicMeter } from '../core/protocol';
import { mediaRegistry } from '../platform/mediaRegistry';
import type { CommandHandlers } from '../platform/commandHandlers';

const REST_BANDS = 16;
const REST_LEVEL = 0.08;

let levels: readonly number[] = Array<number>(REST_BANDS).fill(REST_LEVEL);
const listeners = new Set<() => void>();

export const micLevelStore = {
  get: (): readonly number[] => levels,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  set(next: readonly number[]): void {
    levels = next;
    listeners.forEach((l) => l());
  },
};

// Band i is byte bin i over the full scale, kept within [floor, 1].
export function bandLevels(bins: Uint8Array, meter: MicMeter): number[] {
  const out = new Array<number>(meter.bands);
  for (let i = 0; i < meter.bands; i += 1) out[i] = Math.min(1, Math.max(meter.floor, (bins[i] ?? 0) / meter.fullScale));
  return out;
}

export function micMeterDriver(
  frames = { request: (tick: FrameRequestCallback) => requestAnimationFrame(tick), cancel: (id: number) => cancelAnimationFrame(id) },
) {
  let context: AudioContext | null = null;
  let frame: number | null = null;
  let restLevels: readonly number[] = micLevelStore.get();

  const stop = () => {
    if (frame !== null) frames.cancel(frame);
    frame = null;
    context?.close().catch(() => {});
    context = null;
  };

  return {
    micMeterStart: ({ streamId, meter }) => {
      stop();
      restLevels = Array<number>(meter.bands).fill(meter.floor);
      const stream = mediaRegistry.get(streamId);
      if (!stream || stream.getAudioTracks().length === 0) {
        micLevelStore.set(Array<number>(meter.bands).fill(meter.noAudioLevel));
        return;
      }
      try {
        context = new AudioContext();
        if (context.state === 'suspended') context.resume().catch(() => {});
        const analyser = context.createAnalyser();
        analyser.fftSize = meter.fftSize;
        analyser.smoothingTimeConstant = meter.smoothing;
        // Source to analyser only: nothing is heard.
        context.createMediaStreamSource(stream).connect(analyser);
        const bins = new Uint8Array(analyser.frequencyBinCount);
        const tick = () => {
          analyser.getByteFrequencyData(bins);
          micLevelStore.set(bandLevels(bins, meter));
          frame = frames.request(tick);
        };
        frame = frames.request(tick);
      } catch {
        stop();
        micLevelStore.set(restLevels);
      }
    },
    micMeterStop: () => {
      stop();
      micLevelStore.set(restLevels);
    },
  } satisfies CommandHandlers;
}
