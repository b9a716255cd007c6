// When a whole offer is posted at once: gathering that completes, that has gone quiet with a
// usable set, or that runs past its bound; never an empty set on a quiet rule alone.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { iceGatheringComplete } from './iceGathering';

class GatheringPeer extends EventTarget {
  iceGatheringState: RTCIceGatheringState = 'gathering';
  candidate(): void {
    this.dispatchEvent(Object.assign(new Event('icecandidate'), { candidate: {} }));
  }
  complete(): void {
    this.iceGatheringState = 'complete';
    this.dispatchEvent(Object.assign(new Event('icecandidate'), { candidate: null }));
    this.dispatchEvent(new Event('icegatheringstatechange'));
  }
}

function settledAt(peer: GatheringPeer, maxMs: number, quietMs?: number): { at: () => number | null } {
  let at: number | null = null;
  void iceGatheringComplete(peer as unknown as RTCPeerConnection, maxMs, quietMs).then(() => (at = Date.now()));
  return { at: () => at };
}

describe('iceGatheringComplete', () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  it('settles once gathering completes', async () => {
    const peer = new GatheringPeer();
    const settled = settledAt(peer, 12_000, 1250);
    peer.candidate();
    await vi.advanceTimersByTimeAsync(300);
    peer.complete();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled.at()).toBe(300);
  });

  it('settles when a set with candidates has been quiet, each new candidate restarting the wait', async () => {
    const peer = new GatheringPeer();
    const settled = settledAt(peer, 12_000, 1250);
    await vi.advanceTimersByTimeAsync(5000);
    expect(settled.at()).toBeNull();
    peer.candidate();
    await vi.advanceTimersByTimeAsync(1000);
    peer.candidate();
    await vi.advanceTimersByTimeAsync(1249);
    expect(settled.at()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled.at()).toBe(7250);
  });

  it('settles at its bound with whatever there is, and without a quiet rule only then', async () => {
    for (const quietMs of [1250, undefined]) {
      vi.setSystemTime(0);
      const peer = new GatheringPeer();
      const settled = settledAt(peer, 12_000, quietMs);
      if (quietMs === undefined) peer.candidate();
      await vi.advanceTimersByTimeAsync(11_999);
      expect(settled.at()).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(settled.at()).toBe(12_000);
    }
  });
});
