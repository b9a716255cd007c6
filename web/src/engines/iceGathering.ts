// Engines that post their whole offer at once (no trickle ICE) wait for the candidates first, but
// never longer than `maxMs`: what has been gathered by then is offered, so a STUN or TURN server
// that does not answer cannot hold the session. With `quietMs`, a set that has candidates and
// has had no new one for that long is offered too, as a server that never answers leaves
// gathering unfinished.
export function iceGatheringComplete(pc: RTCPeerConnection, maxMs: number, quietMs?: number): Promise<void> {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    let quiet: ReturnType<typeof setTimeout> | undefined;
    const done = () => {
      clearTimeout(quiet);
      clearTimeout(bound);
      pc.removeEventListener('icegatheringstatechange', onState);
      pc.removeEventListener('icecandidate', onCandidate);
      resolve();
    };
    const onState = () => {
      if (pc.iceGatheringState === 'complete') done();
    };
    const onCandidate = (event: RTCPeerConnectionIceEvent) => {
      if (quietMs === undefined || !event.candidate) return;
      clearTimeout(quiet);
      quiet = setTimeout(done, quietMs);
    };
    const bound = setTimeout(done, maxMs);
    pc.addEventListener('icegatheringstatechange', onState);
    pc.addEventListener('icecandidate', onCandidate);
  });
}
