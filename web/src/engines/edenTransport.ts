// The platform side of an Eden live-video session: one peer connection that sends the cloned
// camera track and receives the generated video on the same connection, and the control data
// channel. fal's bridge protocol (the calls, the heartbeats, the queue before the channel opens,
// what ends a session) is the core's; this only drives WebRTC and reports what it does.
import { iceGatheringComplete } from './iceGathering';

export type ControlChannelState = 'open' | 'closed' | 'error';

export interface EdenPeerOptions {
  iceServers: RTCIceServer[];
  channelLabel: string;
  localStream: MediaStream;
  gatheringQuietMs: number;
  gatheringMaxMs: number;
}

export interface EdenPeerHandlers {
  // The local offer once gathering has settled, its candidates in it.
  onOffer(sdp: string): void;
  onConnectionState(state: RTCPeerConnectionState): void;
  onChannelState(state: ControlChannelState): void;
  onData(text: string): void;
  onMedia(stream: MediaStream): void;
  // A step the platform refused (the offer, the answer).
  onError(error: unknown): void;
}

export interface EdenPeer {
  answer(sdp: string): void;
  // One text message on the open control channel.
  send(text: string): void;
  // Nothing is reported after it.
  close(): void;
}

export interface EdenTransport {
  open(options: EdenPeerOptions, handlers: EdenPeerHandlers): EdenPeer;
}

export const webrtcEdenTransport: EdenTransport = {
  open(options, handlers) {
    const pc = new RTCPeerConnection({ iceServers: options.iceServers });
    const channel = pc.createDataChannel(options.channelLabel);
    let closed = false;
    const report = (deliver: () => void) => {
      if (!closed) deliver();
    };
    channel.onopen = () => report(() => handlers.onChannelState('open'));
    channel.onclose = () => report(() => handlers.onChannelState('closed'));
    channel.onerror = () => report(() => handlers.onChannelState('error'));
    channel.onmessage = (event) => {
      if (typeof event.data === 'string') report(() => handlers.onData(event.data));
    };
    pc.onconnectionstatechange = () => report(() => handlers.onConnectionState(pc.connectionState));
    pc.ontrack = (event) => report(() => handlers.onMedia(event.streams[0] ?? new MediaStream([event.track])));
    const video = options.localStream.getVideoTracks();
    for (const track of video) pc.addTrack(track, options.localStream);
    if (video.length === 0) pc.addTransceiver('video', { direction: 'recvonly' });

    void (async () => {
      await pc.setLocalDescription(await pc.createOffer());
      await iceGatheringComplete(pc, options.gatheringMaxMs, options.gatheringQuietMs);
      report(() => handlers.onOffer(pc.localDescription?.sdp ?? ''));
    })().catch((error: unknown) => report(() => handlers.onError(error)));

    return {
      answer(sdp) {
        pc.setRemoteDescription({ type: 'answer', sdp }).catch((error: unknown) => report(() => handlers.onError(error)));
      },
      send(text) {
        if (channel.readyState === 'open') channel.send(text);
      },
      close() {
        if (closed) return;
        closed = true;
        try {
          channel.close();
          pc.close();
        } catch {
          // closing never fails towards the studio
        }
      },
    };
  },
};
