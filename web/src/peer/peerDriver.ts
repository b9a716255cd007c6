// The peer room's signalling socket and peer connection. The core names each one and decides
// what they do; this driver runs them and reports back what happens, by the core's ids. A socket
// or connection the core closed reports nothing more.
import type { CommandHandlers } from '../platform/commandHandlers';
import { mediaRegistry } from '../platform/mediaRegistry';
import { streamInfo } from '../platform/mediaDriver';

export interface PeerPlatform {
  WebSocket: typeof WebSocket;
  RTCPeerConnection: typeof RTCPeerConnection;
}

interface Connection {
  pc: RTCPeerConnection;
  // The peer's streams, each registered once as a media handle.
  remoteStreams: Map<MediaStream, string>;
}

// Failures while negotiating are the peer's to recover from: the message has no further effect.
const ignore = () => undefined;

export function peerDriver(platform: PeerPlatform = globalThis) {
  const sockets = new Map<string, WebSocket>();
  const connections = new Map<string, Connection>();

  const closeSocket = (socketId: string) => {
    const ws = sockets.get(socketId);
    sockets.delete(socketId);
    if (!ws) return;
    ws.onopen = ws.onerror = ws.onclose = ws.onmessage = null;
    try {
      ws.close();
    } catch {
      // already closing
    }
  };

  const closeConnection = (connectionId: string) => {
    const connection = connections.get(connectionId);
    connections.delete(connectionId);
    if (!connection) return;
    const { pc, remoteStreams } = connection;
    pc.onicecandidate = pc.ontrack = pc.onconnectionstatechange = null;
    pc.close();
    for (const id of remoteStreams.values()) mediaRegistry.forget(id);
  };

  const peer = (connectionId: string) => connections.get(connectionId)?.pc;

  return {
    peerSocketOpen: ({ socketId, url }, host) => {
      let ws: WebSocket;
      try {
        ws = new platform.WebSocket(url);
      } catch {
        // Not a WebSocket address at all.
        host.dispatch({ type: 'peerSocketFailed', socketId });
        return;
      }
      sockets.set(socketId, ws);
      ws.onopen = () => host.dispatch({ type: 'peerSocketOpened', socketId });
      ws.onerror = () => host.dispatch({ type: 'peerSocketFailed', socketId });
      ws.onmessage = ({ data }) => {
        if (typeof data === 'string') host.dispatch({ type: 'peerSocketMessage', socketId, text: data });
      };
      ws.onclose = () => {
        sockets.delete(socketId);
        host.dispatch({ type: 'peerSocketClosed', socketId });
      };
    },
    peerSocketSend: ({ socketId, text }) => {
      const ws = sockets.get(socketId);
      if (ws?.readyState === platform.WebSocket.OPEN) ws.send(text);
    },
    peerSocketClose: ({ socketId }) => closeSocket(socketId),

    peerConnectionOpen: ({ connectionId, iceServers, streamId }, host) => {
      const pc = new platform.RTCPeerConnection({ iceServers: iceServers.map((urls) => ({ urls })) });
      const connection: Connection = { pc, remoteStreams: new Map() };
      connections.set(connectionId, connection);
      const local = mediaRegistry.take(streamId);
      local?.getTracks().forEach((track) => pc.addTrack(track, local));
      pc.onicecandidate = ({ candidate }) => {
        // The end of the candidates (null) is not signalled.
        if (candidate) host.dispatch({ type: 'peerIceCandidate', connectionId, candidate: candidate.toJSON() });
      };
      pc.ontrack = ({ streams }) => {
        const stream = streams[0];
        if (!stream) return;
        let id = connection.remoteStreams.get(stream);
        if (!id) {
          id = mediaRegistry.register(stream, 'peer');
          connection.remoteStreams.set(stream, id);
        }
        host.dispatch({ type: 'peerRemoteTrack', connectionId, stream: streamInfo(id, stream) });
      };
      pc.onconnectionstatechange = () =>
        host.dispatch({ type: 'peerConnectionStateChanged', connectionId, state: pc.connectionState });
    },
    peerCreateOffer: ({ connectionId }, host) => {
      const pc = peer(connectionId);
      pc?.createOffer()
        .then((offer) => pc.setLocalDescription(offer))
        .then(() => host.dispatch({ type: 'peerLocalDescription', connectionId, description: pc.localDescription?.toJSON() }))
        .catch(ignore);
    },
    peerAnswerOffer: ({ connectionId, offer }, host) => {
      const pc = peer(connectionId);
      pc?.setRemoteDescription(offer as RTCSessionDescriptionInit)
        .then(() => pc.createAnswer())
        .then((answer) => pc.setLocalDescription(answer))
        .then(() => host.dispatch({ type: 'peerLocalDescription', connectionId, description: pc.localDescription?.toJSON() }))
        .catch(ignore);
    },
    peerApplyAnswer: ({ connectionId, answer }, host) => {
      peer(connectionId)
        ?.setRemoteDescription(answer as RTCSessionDescriptionInit)
        .then(() => host.dispatch({ type: 'peerAnswerApplied', connectionId }))
        .catch(ignore);
    },
    // A candidate that cannot be added (say, before the remote description is in place) is lost.
    peerAddIceCandidate: ({ connectionId, candidate }) => {
      peer(connectionId)
        ?.addIceCandidate(candidate as RTCIceCandidateInit)
        .catch(ignore);
    },
    peerConnectionClose: ({ connectionId }) => closeConnection(connectionId),
    // Each track takes the place of the one of its kind, so the running connection carries the
    // new output without a new offer.
    peerReplaceStream: ({ connectionId, streamId }) => {
      const pc = peer(connectionId);
      const stream = mediaRegistry.take(streamId);
      if (!pc || !stream) return;
      for (const track of stream.getTracks()) {
        const sender = pc.getSenders().find((s) => s.track?.kind === track.kind);
        if (sender) {
          sender.replaceTrack(track).catch(ignore);
        } else {
          pc.addTrack(track, stream);
        }
      }
    },
  } satisfies CommandHandlers;
}
