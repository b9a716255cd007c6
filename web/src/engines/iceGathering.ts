// Engines that post their whole offer at once (no trickle ICE) wait for the candidates first, but
// never longer than `waitMs`: what has been gathered by then is offered, so a STUN server that
// does not answer cannot hold the session.
export function iceGatheringComplete(pc: RTCPeerConnection, waitMs: number): Promise<void> {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      if (pc.iceGatheringState !== 'complete') return;
      pc.removeEventListener('icegatheringstatechange', done);
      resolve();
    };
    pc.addEventListener('icegatheringstatechange', done);
    setTimeout(resolve, waitMs);
  });
}
