// A stand-in for `livekit-client` in the browser tests' bundle only: no LiveKit server runs
// offline. Joining a room "subscribes" a remote participant whose video is a painted canvas and
// whose audio is a tone; its statistics are whatever the test puts in
// `window.brivanaLiveKitDouble.stats`. Only what the Decart and Simli kits use is here.

import { paintedVideoTrack } from './paintedVideoTrack.js';

interface DoubleControl {
  stats: { framesPerSecond?: number; currentRoundTripTime?: number };
  joins: { url: string; token: string }[];
  published: string[];
}

const control: DoubleControl = ((window as unknown as { brivanaLiveKitDouble?: DoubleControl }).brivanaLiveKitDouble ??= {
  stats: {},
  joins: [],
  published: [],
});

export const RoomEvent = {
  Connected: 'connected',
  Disconnected: 'disconnected',
  TrackSubscribed: 'trackSubscribed',
  TrackUnsubscribed: 'trackUnsubscribed',
  ConnectionStateChanged: 'connectionStateChanged',
} as const;

export const ConnectionState = {
  Disconnected: 'disconnected',
  Connecting: 'connecting',
  Connected: 'connected',
  Reconnecting: 'reconnecting',
} as const;

export const Track = {
  Kind: { Audio: 'audio', Video: 'video', Unknown: 'unknown' },
  Source: { Camera: 'camera', Microphone: 'microphone', ScreenShare: 'screen_share', Unknown: 'unknown' },
} as const;

function statsReport(): Map<string, Record<string, unknown>> {
  const { framesPerSecond, currentRoundTripTime } = control.stats;
  const report = new Map<string, Record<string, unknown>>();
  report.set('in', { type: 'inbound-rtp', kind: 'video', framesPerSecond, framesDecoded: 1, bytesReceived: 1 });
  if (currentRoundTripTime !== undefined)
    report.set('pair', { type: 'candidate-pair', state: 'succeeded', currentRoundTripTime });
  return report;
}

class RemoteTrack {
  constructor(
    readonly kind: 'audio' | 'video',
    readonly mediaStreamTrack: MediaStreamTrack,
  ) {}
  attach(element: HTMLMediaElement): HTMLMediaElement {
    element.srcObject = new MediaStream([this.mediaStreamTrack]);
    element.play().catch(() => undefined);
    return element;
  }
  detach(): HTMLMediaElement[] {
    return [];
  }
  async getRTCStatsReport(): Promise<Map<string, Record<string, unknown>>> {
    return statsReport();
  }
  stop(): void {
    this.mediaStreamTrack.stop();
  }
}

function toneTrack(): { track: MediaStreamTrack; stop(): void } {
  const context = new AudioContext();
  const oscillator = context.createOscillator();
  const destination = context.createMediaStreamDestination();
  oscillator.connect(destination);
  oscillator.start();
  return { track: destination.stream.getAudioTracks()[0], stop: () => void context.close().catch(() => undefined) };
}

type Listener = (...args: unknown[]) => void;

export class Room {
  state: string = ConnectionState.Disconnected;
  readonly remoteParticipants = new Map<string, { identity: string; trackPublications: Map<string, { track: RemoteTrack }> }>();
  readonly localParticipant = {
    identity: 'studio',
    trackPublications: new Map<string, { track: RemoteTrack }>(),
    videoTrackPublications: new Map<string, { videoTrack: { replaceTrack(t: MediaStreamTrack): Promise<void> } }>(),
    publishTrack: async (track: MediaStreamTrack) => {
      control.published.push(track.kind);
      const published = new RemoteTrack(track.kind as 'audio' | 'video', track);
      this.localParticipant.trackPublications.set(`local-${track.kind}`, { track: published });
      if (track.kind === 'video')
        this.localParticipant.videoTrackPublications.set('local-video', { videoTrack: { replaceTrack: async () => undefined } });
      return { track: published };
    },
  };
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly stops: (() => void)[] = [];

  constructor(_options?: unknown) {}

  on(event: string, listener: Listener): this {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(listener);
    return this;
  }
  off(event: string, listener: Listener): this {
    this.listeners.get(event)?.delete(listener);
    return this;
  }
  once(event: string, listener: Listener): this {
    const wrapped: Listener = (...args) => {
      this.off(event, wrapped);
      listener(...args);
    };
    return this.on(event, wrapped);
  }
  emit(event: string, ...args: unknown[]): boolean {
    this.listeners.get(event)?.forEach((listener) => listener(...args));
    return true;
  }

  async connect(url: string, token: string): Promise<void> {
    control.joins.push({ url, token });
    this.state = ConnectionState.Connected;
    this.emit(RoomEvent.ConnectionStateChanged, this.state);
    this.emit(RoomEvent.Connected);
    const video = paintedVideoTrack();
    const audio = toneTrack();
    this.stops.push(video.stop, audio.stop);
    const participant = { identity: 'inference-server-double', trackPublications: new Map<string, { track: RemoteTrack }>() };
    this.remoteParticipants.set(participant.identity, participant);
    const tracks = [new RemoteTrack('video', video.track), new RemoteTrack('audio', audio.track)];
    // Subscriptions arrive after the join completes, as they do over a real room.
    setTimeout(() => {
      if (this.state !== ConnectionState.Connected) return;
      for (const track of tracks) {
        const publication = { track, kind: track.kind, trackSid: `TR_${track.kind}` };
        participant.trackPublications.set(publication.trackSid, publication);
        this.emit(RoomEvent.TrackSubscribed, track, publication, participant);
      }
    }, 50);
  }

  async disconnect(): Promise<void> {
    if (this.state === ConnectionState.Disconnected) return;
    this.state = ConnectionState.Disconnected;
    for (const participant of this.remoteParticipants.values())
      for (const { track } of participant.trackPublications.values()) track.stop();
    this.remoteParticipants.clear();
    this.stops.splice(0).forEach((stop) => stop());
    this.emit(RoomEvent.ConnectionStateChanged, this.state);
    this.emit(RoomEvent.Disconnected);
  }
}
