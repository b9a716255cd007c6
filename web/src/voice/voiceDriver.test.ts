import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CoreHost } from '../core/coreHost';
import type { Command, EventInput } from '../core/protocol';
import { blobRegistry } from '../platform/blobRegistry';
import { mediaRegistry } from '../platform/mediaRegistry';
import { bytesToBase64, voiceDriver, type VoicePlatform } from './voiceDriver';

// An audio element as far as the driver uses it: play may be refused, setSinkId may be missing.
class FakeAudio {
  volume = 1;
  src = '';
  currentTime = 0;
  paused = true;
  sinks: string[] = [];
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(
    private readonly playing: () => Promise<void>,
    sinkError: DOMException | null | 'none',
  ) {
    if (sinkError !== 'none')
      (this as { setSinkId?: (id: string) => Promise<void> }).setSinkId = (id) => {
        this.sinks.push(id);
        return sinkError ? Promise.reject(sinkError) : Promise.resolve();
      };
  }
  play() {
    this.paused = false;
    return this.playing();
  }
  pause() {
    this.paused = true;
  }
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  load() {}
}

class FakeTrack {
  stopped = false;
  clones: FakeTrack[] = [];
  clone() {
    const copy = new FakeTrack();
    this.clones.push(copy);
    return copy;
  }
  stop() {
    this.stopped = true;
  }
}

function fixture(options: { sinkError?: DOMException | null | 'none'; refusePlay?: boolean } = {}) {
  const events: EventInput[] = [];
  const host = { dispatch: (e: EventInput) => events.push(e), dispatchSamples: vi.fn() } as unknown as CoreHost;
  const audios: FakeAudio[] = [];
  const nodes = () => ({ connect: vi.fn(), disconnect: vi.fn() });
  const context = {
    state: 'running',
    sampleRate: 48000,
    destination: {},
    createMediaStreamSource: () => nodes(),
    createScriptProcessor: vi.fn(() => ({ ...nodes(), onaudioprocess: null })),
    createGain: () => ({ ...nodes(), gain: { value: 1 } }),
    close: vi.fn(() => Promise.resolve()),
  };
  const platform: VoicePlatform = {
    createAudio: () => {
      const audio = new FakeAudio(
        () => (options.refusePlay ? Promise.reject(new DOMException('no gesture', 'NotAllowedError')) : Promise.resolve()),
        options.sinkError === undefined ? null : options.sinkError,
      );
      audios.push(audio);
      return audio as unknown as HTMLAudioElement;
    },
    speech: null,
    createAudioContext: () => context as unknown as AudioContext,
    getUserMedia: vi.fn(() => Promise.resolve(new MediaStream([new FakeTrack() as unknown as MediaStreamTrack]))),
    fetch: vi.fn() as unknown as typeof fetch,
  };
  const handlers = voiceDriver(platform) as unknown as Record<string, (c: Command, h: CoreHost) => void>;
  const run = (command: Command) => handlers[command.type]!(command, host);
  return { events, run, audios, platform, context };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

// Node has no MediaStream: one that holds its tracks.
class FakeMediaStream {
  constructor(private readonly tracks: FakeTrack[] = []) {}
  getAudioTracks() {
    return this.tracks;
  }
  getTracks() {
    return this.tracks;
  }
}
vi.stubGlobal('MediaStream', FakeMediaStream);
afterEach(() => vi.clearAllMocks());

describe('voice driver', () => {
  it('routes the shared output and says how it went', async () => {
    const cases: [string, DOMException | null | 'none', string, string][] = [
      ['a device', null, 'cable', 'routed'],
      ['the default', null, '', 'routed'],
      ['a device that has gone', new DOMException('gone', 'NotFoundError'), 'cable', 'missing'],
      ['a refused device', new DOMException('no', 'NotAllowedError'), 'cable', 'refused'],
      ['the default, refused', new DOMException('no', 'NotAllowedError'), '', 'routed'],
      ['no device choice at all', 'none', 'cable', 'unsupported'],
      ['no device choice, the default', 'none', '', 'routed'],
    ];
    for (const [name, sinkError, deviceId, outcome] of cases) {
      const f = fixture({ sinkError });
      f.run({ type: 'voiceRoute', deviceId });
      await settle();
      expect(f.events, name).toEqual([{ type: 'voiceOutputRouted', deviceId, outcome }]);
      if (sinkError !== 'none') expect(f.audios[0]!.sinks, name).toEqual([deviceId === '' ? 'default' : deviceId]);
    }
  });

  it('plays a blob on the shared output, reports its start, refusal and end, and stops it', async () => {
    const blob = blobRegistry.register(new Blob(['RIFF']));
    const f = fixture();
    f.run({ type: 'voiceRoute', deviceId: 'cable' });
    f.run({ type: 'voicePlay', player: 'shared', playId: 3, blob, volume: 0.85 });
    await settle();
    const shared = f.audios[0]!;
    expect(f.audios).toHaveLength(1);
    expect(shared.volume).toBe(0.85);
    expect(shared.src).toMatch(/^blob:/);
    shared.onended?.();
    f.run({ type: 'voiceStopAll' });
    expect(shared.paused && shared.src === '').toBe(true);
    expect(f.events.slice(1)).toEqual([
      { type: 'voicePlayback', player: 'shared', playId: 3, phase: 'started', message: '' },
      { type: 'voicePlayback', player: 'shared', playId: 3, phase: 'ended', message: '' },
    ]);

    const refused = fixture({ refusePlay: true });
    refused.run({ type: 'voicePlay', player: 'preview', playId: 1, blob, volume: null });
    await settle();
    expect(refused.events).toEqual([{ type: 'voicePlayback', player: 'preview', playId: 1, phase: 'refused', message: 'no gesture' }]);
    blobRegistry.release(blob);
  });

  it('captures clones of the live stream and stops only them', async () => {
    const f = fixture();
    const own = new FakeTrack();
    const streamId = mediaRegistry.register(new FakeMediaStream([own]) as unknown as MediaStream, 'camera');
    const microphone = { deviceId: null, width: null, height: null, frameRate: null, echoCancellation: true, noiseSuppression: true, autoGainControl: true };
    f.run({ type: 'phraseCaptureStart', capture: 1, streamId, blockSize: 2048, microphone });
    await settle();
    expect(f.events).toEqual([{ type: 'phraseCaptureStarted', capture: 1, ok: true, error: '', sampleRate: 48000 }]);
    expect(f.context.createScriptProcessor).toHaveBeenCalledWith(2048, 1, 1);
    expect(f.platform.getUserMedia).not.toHaveBeenCalled();
    f.run({ type: 'phraseCaptureStop' });
    expect(own.clones[0]!.stopped).toBe(true);
    expect(own.stopped).toBe(false);
    expect(f.context.close).toHaveBeenCalled();

    // Without a stream the microphone itself, with the processing the core asks for.
    f.run({ type: 'phraseCaptureStart', capture: 2, streamId: null, blockSize: 2048, microphone });
    f.run({ type: 'phraseCaptureStop' });
    await settle();
    expect(f.platform.getUserMedia).toHaveBeenCalledWith({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
    expect(f.events).toHaveLength(1); // stopped before the microphone opened: no answer, its tracks stopped
    mediaRegistry.forget(streamId);
  });

  it('encodes a clip in standard Base64 whatever its length', () => {
    for (const size of [0, 1, 2, 3, 32768, 32769, 100_000]) {
      const bytes = new Uint8Array(size).map((_, i) => (i * 37) & 0xff);
      expect(bytesToBase64(bytes), String(size)).toBe(Buffer.from(bytes).toString('base64'));
    }
  });
});
