// The wire of an Eden live-video session: how the offer reaches the vendor and how the answer,
// the media and the control channel come back. The published fal kit has no realtime video
// session, so this follows the vendor's own design: the whole offer (no trickle ICE) is posted
// over HTTP through the backend's fal proxy, media comes back on the same peer connection, JSON
// travels on a data channel named "control", and a heartbeat keeps the session open. Everything
// that may change with the vendor's service stays in this file.

import { iceGatheringComplete } from './iceGathering';

export type EdenState = 'opening' | 'live' | 'failed' | 'closed';

export interface EdenSessionOptions {
  endpointId: string;
  proxyUrl: string;
  authToken: string;
  localStream: MediaStream;
  receive: string[];
  negotiationTimeoutMs: number;
}

export interface EdenSessionHandlers {
  onMedia(stream: MediaStream): void;
  onData(text: string): void;
  onState(state: EdenState): void;
  onError(error: unknown): void;
}

export interface EdenSession {
  // Settles when the session is live, or rejects with the reason it is not.
  ready: Promise<void>;
  // Sent as JSON text on the control channel; queued until it opens.
  send(message: object): void;
  // Reports "closed" at once.
  close(): void;
}

export interface EdenTransport {
  open(options: EdenSessionOptions, handlers: EdenSessionHandlers): EdenSession;
}

// The vendor's address for a session's offer; the proxy forwards to it.
export function edenSessionUrl(endpointId: string): string {
  return `https://fal.run/${endpointId}/webrtc`;
}

const ICE_SERVERS: RTCIceServer[] = [{ urls: 'stun:stun.l.google.com:19302' }];
const HEARTBEAT_MS = 5000;
const GATHERING_WAIT_MS = 2000;

function errorText(body: unknown, status: number): string {
  const error = (body as { error?: unknown; detail?: unknown } | null)?.error ?? (body as { detail?: unknown } | null)?.detail;
  return typeof error === 'string' && error ? error : `Eden Live session refused (${status})`;
}

export const falWebrtcTransport: EdenTransport = {
  open(options, handlers) {
    const pc = new RTCPeerConnection({ iceServers: ICE_SERVERS });
    const channel = pc.createDataChannel('control');
    const queue: string[] = [];
    let closed = false;
    let heartbeat: ReturnType<typeof setInterval> | undefined;

    const close = () => {
      if (closed) return;
      closed = true;
      clearInterval(heartbeat);
      try {
        channel.close();
        pc.close();
      } catch {
        // closing never fails towards the studio
      }
      handlers.onState('closed');
    };
    channel.onopen = () => {
      for (const text of queue.splice(0)) channel.send(text);
      heartbeat = setInterval(() => {
        if (channel.readyState === 'open') channel.send(JSON.stringify({ type: 'heartbeat' }));
      }, HEARTBEAT_MS);
    };
    channel.onmessage = (event) => {
      if (typeof event.data === 'string') handlers.onData(event.data);
    };
    pc.ontrack = (event) => handlers.onMedia(event.streams[0] ?? new MediaStream([event.track]));
    for (const track of options.localStream.getVideoTracks()) pc.addTrack(track, options.localStream);
    if (options.receive.includes('video') && options.localStream.getVideoTracks().length === 0)
      pc.addTransceiver('video', { direction: 'recvonly' });

    const negotiate = async () => {
      handlers.onState('opening');
      await pc.setLocalDescription(await pc.createOffer());
      await iceGatheringComplete(pc, GATHERING_WAIT_MS);
      const headers: Record<string, string> = {
        'Content-Type': 'application/json',
        'x-fal-target-url': edenSessionUrl(options.endpointId),
      };
      if (options.authToken) headers.Authorization = `Bearer ${options.authToken}`;
      const response = await fetch(options.proxyUrl, {
        method: 'POST',
        headers,
        body: JSON.stringify({ type: 'offer', sdp: pc.localDescription?.sdp ?? '' }),
      });
      const body = (await response.json().catch(() => ({}))) as { sdp?: unknown; type?: unknown };
      if (!response.ok || typeof body.sdp !== 'string') throw new Error(errorText(body, response.status));
      if (closed) throw new Error('Eden Live session closed');
      await pc.setRemoteDescription({ type: 'answer', sdp: body.sdp });
      await new Promise<void>((resolve, reject) => {
        const check = () => {
          const state = pc.connectionState;
          if (state === 'connected') resolve();
          if (state === 'failed' || state === 'closed') reject(new Error('Eden Live WebRTC connection failed'));
        };
        pc.addEventListener('connectionstatechange', check);
        check();
      });
    };
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('Eden Live session negotiation timed out')), options.negotiationTimeoutMs);
    });
    const ready = Promise.race([negotiate(), timeout]).then(
      () => {
        clearTimeout(timer);
        handlers.onState('live');
        pc.addEventListener('connectionstatechange', () => {
          if (pc.connectionState === 'failed') {
            handlers.onError(new Error('Eden Live WebRTC connection failed'));
            handlers.onState('failed');
          }
          if (pc.connectionState === 'closed') close();
        });
      },
      (error: unknown) => {
        clearTimeout(timer);
        if (!closed) handlers.onState('failed');
        throw error;
      },
    );
    return {
      ready,
      send(message) {
        const text = JSON.stringify(message);
        if (channel.readyState === 'open') channel.send(text);
        else if (!closed) queue.push(text);
      },
      close,
    };
  },
};
