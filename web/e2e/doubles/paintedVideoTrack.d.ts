export function paintedVideoTrack(): { track: MediaStreamTrack; stop(): void };
