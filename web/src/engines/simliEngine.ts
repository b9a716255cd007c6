// The Simli engine's driver: the Simli kit's talking avatar over its LiveKit transport. The core
// gets the session token, sets the hand-over waits and turns speech into the avatar's PCM; this
// file runs the kit, hands the avatar's video and audio over as one stream, decodes speech clips
// for the core and sends the PCM it makes.
import { LogLevel, SimliClient } from 'simli-client/dist/client';
import type { CoreHost } from '../core/coreHost';
import { SimliConnectOptionsSchema, type CommandOf } from '../core/protocol';
import { blobRegistry } from '../platform/blobRegistry';
import { streamInfo } from '../platform/mediaDriver';
import { mediaRegistry } from '../platform/mediaRegistry';
import { kitTestUrl } from './kitTestOverrides';
import type { LiveEngineDriver } from './liveEngineDriver';

const messageOf = (e: unknown): string =>
  e instanceof Error ? e.message : typeof e === 'string' ? e : '';
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The kit needs its elements to render frames (its start waits for the first one), so they sit
// in the page, out of sight.
function hiddenElement<K extends 'video' | 'audio'>(tag: K): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  el.autoplay = true;
  el.style.cssText = 'position:fixed;left:0;top:0;width:2px;height:2px;opacity:0;pointer-events:none';
  document.body.appendChild(el);
  return el;
}

// A decoded clip's channels interleaved, as the core reads them.
function interleaved(buffer: AudioBuffer): Float32Array {
  const { numberOfChannels: channels, length } = buffer;
  const out = new Float32Array(length * channels);
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < length; i++) out[i * channels + c] = data[i];
  }
  return out;
}

export class SimliLiveEngine implements LiveEngineDriver {
  private client: SimliClient | null = null;
  private videoEl: HTMLVideoElement | null = null;
  private audioEl: HTMLAudioElement | null = null;
  private active = false;
  private outputId: string | null = null;
  private attempt = 0;
  private stopping: Promise<void> = Promise.resolve();
  private readonly unloadHandler = () => void this.release();

  connect({ generation, options }: CommandOf<'engineConnect'>, host: CoreHost): void {
    const attempt = ++this.attempt;
    const current = () => attempt === this.attempt;
    this.run(generation, options, host, current).then(
      (connected) => {
        if (connected && current())
          host.dispatch({ type: 'engineConnectResult', engine: 'simli', generation, ok: true, error: '', result: null });
      },
      (e: unknown) => {
        if (current())
          host.dispatch({ type: 'engineConnectResult', engine: 'simli', generation, ok: false, error: messageOf(e), result: null });
      },
    );
  }

  // False when a disconnect overtook it: nobody is told, the core has moved on.
  private async run(generation: number, options: unknown, host: CoreHost, current: () => boolean): Promise<boolean> {
    await this.release(false);
    if (!current()) return false;
    const parsed = SimliConnectOptionsSchema.safeParse(options);
    if (!parsed.success) throw new Error('');
    const o = parsed.data;
    const status = (value: string) => host.dispatch({ type: 'engineStatus', engine: 'simli', generation, status: value });
    status('connecting');
    const videoEl = hiddenElement('video');
    videoEl.muted = true;
    videoEl.playsInline = true;
    const audioEl = hiddenElement('audio');
    this.videoEl = videoEl;
    this.audioEl = audioEl;
    const iceServers = Array.isArray(o.iceServers) ? (o.iceServers as RTCIceServer[]) : null;
    const client = new SimliClient(o.sessionToken, videoEl, audioEl, iceServers, LogLevel.ERROR, 'livekit', 'websockets', kitTestUrl('simliWsUrl'));
    this.client = client;

    let handedOver = false;
    const handOver = () => {
      if (handedOver || !current()) return;
      const video = videoEl.srcObject;
      if (!(video instanceof MediaStream) || video.getVideoTracks().length === 0) return;
      const audio = audioEl.srcObject instanceof MediaStream ? audioEl.srcObject.getAudioTracks() : [];
      const output = new MediaStream([...video.getVideoTracks(), ...audio]);
      handedOver = true;
      this.outputId = mediaRegistry.register(output, 'simli');
      host.dispatch({ type: 'engineRemoteStream', engine: 'simli', generation, stream: streamInfo(this.outputId, output) });
    };
    videoEl.addEventListener('loadedmetadata', () => {
      videoEl.play().catch(() => undefined);
      handOver();
    });
    videoEl.addEventListener('playing', handOver);

    let started = false;
    client.on('start', () => {
      if (!current()) return;
      this.active = true;
      status('live');
      handOver();
      const mic = o.listenToMic ? mediaRegistry.get(o.localStream)?.getAudioTracks()[0] : undefined;
      if (mic) {
        try {
          client.listenToMediastreamTrack(mic);
        } catch {
          // the avatar then moves only with speech handed in
        }
      }
    });
    // Before the start completes, a kit error is the start's own failure.
    client.on('error', (detail: unknown) => {
      if (!current() || !started) return;
      this.active = false;
      status('error');
      host.dispatch({ type: 'engineError', engine: 'simli', generation, message: typeof detail === 'string' ? detail : '' });
    });
    client.on('stop', () => {
      if (!current()) return;
      this.active = false;
      status('idle');
    });
    window.addEventListener('beforeunload', this.unloadHandler);
    window.addEventListener('pagehide', this.unloadHandler);

    await client.start();
    if (!current()) return false;
    started = true;
    this.active = true;
    status('live');
    for (let i = 0; i < o.handOverTries && !handedOver && current(); i++) {
      handOver();
      if (!handedOver) await sleep(o.handOverIntervalMs);
    }
    return current();
  }

  disconnect(): void {
    void this.release();
  }

  // Decodes the clip for the core, which answers with the avatar's PCM (engineSendAudio).
  speakAudio({ generation, call, audio }: CommandOf<'engineSpeakAudio'>, host: CoreHost): void {
    const fail = (error: string) =>
      host.dispatch({ type: 'engineAudioDecoded', engine: 'simli', generation, call, ok: false, error, sampleRate: 0, channels: 0 });
    const clip = blobRegistry.get(audio);
    if (!this.client || !this.active || !clip) return fail('not live');
    (async () => {
      const bytes = await clip.arrayBuffer();
      const context = new AudioContext();
      try {
        return await context.decodeAudioData(bytes.slice(0));
      } finally {
        context.close().catch(() => undefined);
      }
    })().then(
      (decoded) => {
        const samples = interleaved(decoded);
        host.dispatchBytes(
          { type: 'engineAudioDecoded', engine: 'simli', generation, call, ok: true, error: '', sampleRate: decoded.sampleRate, channels: decoded.numberOfChannels },
          new Uint8Array(samples.buffer),
        );
      },
      (e: unknown) => fail(messageOf(e)),
    );
  }

  // A new utterance replaces what the avatar has not said yet; the chunks go all at once.
  sendAudio({ generation, call, pcm, chunkBytes }: CommandOf<'engineSendAudio'>, host: CoreHost): void {
    const answer = (ok: boolean, error = '') => host.dispatch({ type: 'engineAudioSpoken', engine: 'simli', generation, call, ok, error });
    const blob = blobRegistry.get(pcm);
    const client = this.client;
    if (!client || !this.active || !blob) return answer(false, 'not live');
    blob.arrayBuffer().then(
      (buffer) => {
        if (this.client !== client || !this.active) return answer(false, 'not live');
        client.ClearBuffer();
        for (let offset = 0; offset < buffer.byteLength; offset += chunkBytes) {
          if (this.client !== client || !this.active) break;
          client.sendAudioData(new Uint8Array(buffer, offset, Math.min(chunkBytes, buffer.byteLength - offset)));
        }
        answer(true);
      },
      (e: unknown) => answer(false, messageOf(e)),
    );
  }

  isConnected(): boolean {
    return this.active && this.client !== null;
  }

  // Finishes once the kit has stopped; `overtake` (every call but connect's own) ends a pending connect.
  private release(overtake = true): Promise<void> {
    if (overtake) ++this.attempt;
    this.active = false;
    window.removeEventListener('beforeunload', this.unloadHandler);
    window.removeEventListener('pagehide', this.unloadHandler);
    const client = this.client;
    this.client = null;
    if (this.outputId) mediaRegistry.forget(this.outputId);
    this.outputId = null;
    for (const el of [this.videoEl, this.audioEl]) {
      if (!el) continue;
      el.srcObject = null;
      el.remove();
    }
    this.videoEl = this.audioEl = null;
    if (client) {
      this.stopping = client.stop().catch(() => undefined);
    }
    return this.stopping;
  }
}

export const simliLiveEngine = new SimliLiveEngine();
