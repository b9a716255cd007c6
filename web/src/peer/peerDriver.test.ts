import { describe, expect, it } from 'vitest';
import type { CoreHost } from '../core/coreHost';
import type { Command, EventInput } from '../core/protocol';
import { mediaRegistry } from '../platform/mediaRegistry';
import { peerDriver, type PeerPlatform } from './peerDriver';

class FakeSocket {
  static OPEN = 1;
  static made: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((m: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    if (!url.startsWith('ws')) throw new SyntaxError('not a WebSocket URL');
    FakeSocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.closed = true;
  }
}

const track = (kind: string, id: string) => ({ kind, id }) as unknown as MediaStreamTrack;
const stream = (...tracks: MediaStreamTrack[]) =>
  ({
    getTracks: () => tracks,
    getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
    getVideoTracks: () => tracks.filter((t) => t.kind === 'video'),
  }) as unknown as MediaStream;

class FakeConnection {
  static made: FakeConnection[] = [];
  senders: { track: MediaStreamTrack | null; replaced: MediaStreamTrack[]; replaceTrack(t: MediaStreamTrack): Promise<void> }[] = [];
  added: [MediaStreamTrack, MediaStream][] = [];
  closed = false;
  connectionState = 'new';
  onicecandidate: ((e: { candidate: { toJSON(): unknown } | null }) => void) | null = null;
  ontrack: ((e: { streams: MediaStream[] }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  constructor(readonly config: RTCConfiguration) {
    FakeConnection.made.push(this);
  }
  addTrack(t: MediaStreamTrack, s: MediaStream) {
    this.added.push([t, s]);
    const sender = {
      track: t,
      replaced: [] as MediaStreamTrack[],
      replaceTrack(next: MediaStreamTrack) {
        this.replaced.push(next);
        this.track = next;
        return Promise.resolve();
      },
    };
    this.senders.push(sender);
  }
  getSenders() {
    return this.senders;
  }
  close() {
    this.closed = true;
  }
}

function fixture() {
  FakeSocket.made = [];
  FakeConnection.made = [];
  const events: EventInput[] = [];
  const host = { dispatch: (e: EventInput) => events.push(e) } as unknown as CoreHost;
  const platform = { WebSocket: FakeSocket, RTCPeerConnection: FakeConnection } as unknown as PeerPlatform;
  const handlers = peerDriver(platform) as Record<string, (c: Command, h: CoreHost) => void>;
  const run = (command: object) => handlers[(command as Command).type]!(command as Command, host);
  return { events, run };
}

describe('the peer driver', () => {
  it('reports its socket by the core id, sends only while open and goes quiet once the core closes it', () => {
    const f = fixture();
    f.run({ type: 'peerSocketOpen', socketId: 'peerSocket:1', url: 'ws://127.0.0.1:8787/ws' });
    const ws = FakeSocket.made[0]!;
    f.run({ type: 'peerSocketSend', socketId: 'peerSocket:1', text: 'early' });
    ws.readyState = FakeSocket.OPEN;
    ws.onopen!();
    ws.onmessage!({ data: '{"type":"joined"}' });
    ws.onmessage!({ data: new ArrayBuffer(2) });
    f.run({ type: 'peerSocketSend', socketId: 'peerSocket:1', text: 'join' });
    expect(ws.sent).toEqual(['join']);
    expect(f.events).toEqual([
      { type: 'peerSocketOpened', socketId: 'peerSocket:1' },
      { type: 'peerSocketMessage', socketId: 'peerSocket:1', text: '{"type":"joined"}' },
    ]);

    f.run({ type: 'peerSocketClose', socketId: 'peerSocket:1' });
    expect(ws.closed).toBe(true);
    expect([ws.onopen, ws.onerror, ws.onclose, ws.onmessage]).toEqual([null, null, null, null]);
    f.run({ type: 'peerSocketSend', socketId: 'peerSocket:1', text: 'late' });
    expect(ws.sent).toEqual(['join']);
  });

  it('a URL that is no WebSocket address fails the socket', () => {
    const f = fixture();
    f.run({ type: 'peerSocketOpen', socketId: 'peerSocket:2', url: 'not a url/ws' });
    expect(f.events).toEqual([{ type: 'peerSocketFailed', socketId: 'peerSocket:2' }]);
  });

  it('sends the live output, registers the peer stream once and replaces tracks without a new offer', () => {
    const f = fixture();
    const camera = stream(track('audio', 'mic'), track('video', 'cam'));
    const localId = mediaRegistry.register(camera, 'camera');
    f.run({ type: 'peerConnectionOpen', connectionId: 'peerConnection:1', iceServers: ['stun:a:19302', 'stun:b:19302'], streamId: localId });
    const pc = FakeConnection.made[0]!;
    expect(pc.config.iceServers).toEqual([{ urls: 'stun:a:19302' }, { urls: 'stun:b:19302' }]);
    expect(pc.added.map(([t, s]) => [t.id, s])).toEqual([
      ['mic', camera],
      ['cam', camera],
    ]);

    const remote = stream(track('audio', 'r-a'), track('video', 'r-v'));
    pc.ontrack!({ streams: [remote] });
    pc.ontrack!({ streams: [remote] });
    pc.ontrack!({ streams: [] });
    pc.onicecandidate!({ candidate: { toJSON: () => ({ candidate: 'c1' }) } });
    pc.onicecandidate!({ candidate: null });
    const tracks = f.events.filter((e) => e.type === 'peerRemoteTrack');
    expect(tracks).toHaveLength(2);
    const remoteId = (tracks[0] as { stream: { id: string } }).stream.id;
    expect(tracks[1]).toEqual(tracks[0]);
    expect(mediaRegistry.get(remoteId)).toBe(remote);
    expect(f.events.filter((e) => e.type === 'peerIceCandidate')).toEqual([
      { type: 'peerIceCandidate', connectionId: 'peerConnection:1', candidate: { candidate: 'c1' } },
    ]);

    // A video-only output takes the video sender's place; the audio sender keeps its track. An
    // output the page paints is told it is taken, or its capture track would carry no frames.
    const output = stream(track('video', 'demo'));
    let taken = 0;
    const painted = mediaRegistry.register(output, 'demo', { canvas: {} as HTMLCanvasElement, taken: () => taken++ });
    expect(mediaRegistry.get(painted)).toBe(output);
    expect(taken).toBe(0);
    f.run({ type: 'peerReplaceStream', connectionId: 'peerConnection:1', streamId: painted });
    expect(taken).toBe(1);
    expect(pc.senders.map((s) => s.track?.id)).toEqual(['mic', 'demo']);
    expect(pc.added).toHaveLength(2);
    const screen = stream(track('screen', 'x'));
    f.run({ type: 'peerReplaceStream', connectionId: 'peerConnection:1', streamId: mediaRegistry.register(screen, 'x') });
    expect(pc.added.at(-1)).toEqual([screen.getTracks()[0], screen]);

    f.run({ type: 'peerConnectionClose', connectionId: 'peerConnection:1' });
    expect(pc.closed).toBe(true);
    expect(mediaRegistry.get(remoteId)).toBeNull();
    expect(pc.ontrack).toBeNull();
  });
});
