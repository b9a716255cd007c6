import { describe, expect, it, vi } from 'vitest';
import { mediaRegistry } from '../platform/mediaRegistry';
import { liveOutputDriver } from './liveOutput';

// Node has no media streams or Web Audio: streams that hold their tracks, and a graph that
// remembers what feeds what.
class FakeStream {
  private readonly listeners = new Map<string, (e: { track: FakeTrack }) => void>();
  constructor(readonly tracks: FakeTrack[] = []) {}
  getTracks() {
    return this.tracks;
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  addEventListener(type: string, listener: (e: { track: FakeTrack }) => void) {
    this.listeners.set(type, listener);
  }
  emit(type: string, track: FakeTrack) {
    if (type === 'addtrack') this.tracks.push(track);
    this.listeners.get(type)?.({ track });
  }
}
class FakeTrack {
  constructor(readonly kind: 'audio' | 'video', readonly name: string) {}
}
vi.stubGlobal('MediaStream', FakeStream);

function fixture(withWebAudio = true) {
  const mixTrack = new FakeTrack('audio', 'mix');
  const gains: Array<{ gain: { value: number }; connect: () => void }> = [];
  // Which tracks feed which gain, by the gain's place: 0 the source's, 1 the voice output's.
  const feeds = new Map<string, { gain: number | null; disconnected: boolean }>();
  const context = {
    state: 'running',
    createMediaStreamDestination: () => ({ stream: new FakeStream([mixTrack]) }),
    createGain: () => {
      const gain = { gain: { value: 1 }, connect: vi.fn() };
      gains.push(gain);
      return gain;
    },
    createMediaStreamSource: (stream: FakeStream) => {
      const names = stream.tracks.map((t) => t.name).join('+');
      const feed = { gain: null as number | null, disconnected: false };
      feeds.set(names, feed);
      return {
        connect: (gain: unknown) => (feed.gain = gains.indexOf(gain as (typeof gains)[number])),
        disconnect: () => (feed.disconnected = true),
      };
    },
  };
  const voiceCapture = new FakeStream();
  const element = { captureStream: () => voiceCapture } as unknown as HTMLMediaElement;
  const driver = liveOutputDriver(() => {
    if (!withWebAudio) throw new Error('no Web Audio');
    return context as unknown as AudioContext;
  }, () => element);
  const carried = () => gains.map((g) => g.gain.value);
  return { driver, mixTrack, feeds, carried, voiceCapture };
}

const register = (...tracks: FakeTrack[]) => mediaRegistry.register(new FakeStream(tracks) as unknown as MediaStream);

describe('liveOutputDriver', () => {
  it('sends the source video with the one mix track, fed as the core says, across sources', () => {
    const { driver, mixTrack, feeds, carried, voiceCapture } = fixture();
    const camera = register(new FakeTrack('video', 'camera'), new FakeTrack('audio', 'microphone'));
    driver.handlers.liveOutputCompose({ type: 'liveOutputCompose', outputId: 'liveOutput:1', sourceStreamId: camera });
    expect(mediaRegistry.get('liveOutput:1')?.getTracks()).toEqual([new FakeTrack('video', 'camera'), mixTrack]);
    expect(feeds.get('microphone')).toEqual({ gain: 0, disconnected: false });
    expect(carried()).toEqual([1, 0]);

    // Each clip the shared output plays is a new track of its capture.
    voiceCapture.emit('addtrack', new FakeTrack('audio', 'clip'));
    expect(feeds.get('clip')?.gain).toBe(1);
    driver.handlers.liveOutputAudio({ type: 'liveOutputAudio', sourceAudio: false, voiceOutput: true });
    expect(carried()).toEqual([0, 1]);

    // The engine's output takes the capture's place; the same track carries it.
    const engine = register(new FakeTrack('video', 'engine'), new FakeTrack('audio', 'copy'));
    driver.handlers.liveOutputCompose({ type: 'liveOutputCompose', outputId: 'liveOutput:2', sourceStreamId: engine });
    driver.handlers.liveOutputRelease({ type: 'liveOutputRelease', outputId: 'liveOutput:1' });
    expect(feeds.get('microphone')?.disconnected).toBe(true);
    expect(feeds.get('copy')).toEqual({ gain: 0, disconnected: false });
    expect(mediaRegistry.get('liveOutput:2')?.getTracks()).toEqual([new FakeTrack('video', 'engine'), mixTrack]);
    expect(mediaRegistry.get('liveOutput:1')).toBeNull();
    expect(carried()).toEqual([0, 1]);
    voiceCapture.emit('removetrack', voiceCapture.tracks[0]!);
    expect(feeds.get('clip')?.disconnected).toBe(true);
  });

  it('without Web Audio the output is its source as it is', () => {
    const { driver } = fixture(false);
    const camera = register(new FakeTrack('video', 'camera'), new FakeTrack('audio', 'microphone'));
    expect(() => driver.wake()).not.toThrow();
    driver.handlers.liveOutputCompose({ type: 'liveOutputCompose', outputId: 'liveOutput:9', sourceStreamId: camera });
    expect(mediaRegistry.get('liveOutput:9')).toBe(mediaRegistry.get(camera));
  });
});
