// Camera and microphone capture, device lists and track switches.
import type { CoreHost } from '../core/coreHost';
import type { CommandHandlers } from './commandHandlers';
import type { MediaStreamInfo, TrackConstraint } from '../core/protocol';
import { mediaRegistry } from './mediaRegistry';

export function streamInfo(id: string, stream: MediaStream): MediaStreamInfo {
  return { id, audioTracks: stream.getAudioTracks().length, videoTracks: stream.getVideoTracks().length };
}

function toConstraints(c: TrackConstraint): MediaTrackConstraints {
  const out: MediaTrackConstraints = {};
  if (c.deviceId) out.deviceId = { exact: c.deviceId };
  if (c.width !== null) out.width = { ideal: c.width };
  if (c.height !== null) out.height = { ideal: c.height };
  if (c.frameRate !== null) out.frameRate = { ideal: c.frameRate };
  if (c.echoCancellation) out.echoCancellation = true;
  if (c.noiseSuppression) out.noiseSuppression = true;
  if (c.autoGainControl) out.autoGainControl = true;
  return out;
}

export function mediaDriver(devices: MediaDevices | undefined = navigator.mediaDevices) {
  return {
    mediaCapture: ({ requestId, video, audio }, host) => {
      if (!devices?.getUserMedia) {
        host.dispatch({ type: 'mediaCaptured', requestId, stream: null });
        return;
      }
      devices
        .getUserMedia({ video: toConstraints(video), audio: toConstraints(audio) })
        .then((stream) => {
          const id = mediaRegistry.register(stream, 'camera');
          host.dispatch({ type: 'mediaCaptured', requestId, stream: streamInfo(id, stream) });
        })
        .catch(() => host.dispatch({ type: 'mediaCaptured', requestId, stream: null }));
    },
    mediaDevicesEnumerate: (_command, host) => {
      if (!devices?.enumerateDevices) return;
      devices
        .enumerateDevices()
        .then((list) =>
          host.dispatch({
            type: 'mediaDevicesListed',
            failed: false,
            devices: list.map((d) => ({ deviceId: d.deviceId, kind: d.kind, label: d.label, groupId: d.groupId })),
          }),
        )
        .catch(() => host.dispatch({ type: 'mediaDevicesListed', failed: true, devices: [] }));
    },
    streamSetTracksEnabled: ({ streamId, kind, enabled }) => {
      const stream = mediaRegistry.get(streamId);
      const tracks = kind === 'audio' ? stream?.getAudioTracks() : stream?.getVideoTracks();
      tracks?.forEach((t) => (t.enabled = enabled));
    },
    streamRelease: ({ streamId }) => mediaRegistry.release(streamId),
  } satisfies CommandHandlers;
}

// A device plugged in or out (an output the voice is routed to among them) lists the devices again.
export function installDeviceWatch(host: CoreHost, devices: MediaDevices | undefined = navigator.mediaDevices): void {
  devices?.addEventListener?.('devicechange', () => host.dispatch({ type: 'refreshDevices' }));
}
