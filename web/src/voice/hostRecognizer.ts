// Speech recognition with the shape of the web platform's `SpeechRecognition` (continuous,
// interimResults, lang, onresult / onerror / onend, start / stop / abort), so the live avatar
// voice drives either the same way. The desktop host's web engine has none of its own; there the
// host recognises offline ("brivanaSpeech" on its channel) and the page streams the microphone to
// it as 16 kHz mono 16-bit PCM in blocks of 100 ms.
import { hostObject } from '../platform/hostChannel';

export interface SpeechAlternative {
  readonly transcript: string;
  readonly confidence: number;
}
export interface SpeechResult extends ArrayLike<SpeechAlternative> {
  readonly isFinal: boolean;
}
export interface SpeechResultEvent {
  readonly resultIndex: number;
  readonly results: ArrayLike<SpeechResult>;
}
export interface SpeechErrorEvent {
  readonly error: string;
  readonly message: string;
}

export interface SpeechRecognitionLike {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult: ((event: SpeechResultEvent) => void) | null;
  onerror: ((event: SpeechErrorEvent) => void) | null;
  onend: (() => void) | null;
  // Listens to the given microphone track (the studio's capture, so the user's chosen device),
  // else to the default microphone.
  start(audioTrack?: MediaStreamTrack): void;
  stop(): void;
  abort(): void;
}

export interface SpeechRecognitionChoice {
  kind: 'platform' | 'host';
  create(): SpeechRecognitionLike;
}

interface Signal<Args extends unknown[]> {
  connect(callback: (...args: Args) => void): void;
}
export interface SpeechBridge {
  start(recognition: number, language: string): void;
  feed(recognition: number, pcmBase64: string): void;
  stop(recognition: number): void;
  abort(recognition: number): void;
  result: Signal<[recognition: number, index: number, transcript: string, isFinal: boolean]>;
  error: Signal<[recognition: number, code: string]>;
  end: Signal<[recognition: number]>;
}

declare global {
  interface Window {
    SpeechRecognition?: new () => SpeechRecognitionLike;
    webkitSpeechRecognition?: new () => SpeechRecognitionLike;
  }
}

// The platform's own recogniser where the web engine has one, else the desktop host's, else none.
export async function chooseSpeechRecognition(): Promise<SpeechRecognitionChoice | null> {
  const Platform = window.SpeechRecognition ?? window.webkitSpeechRecognition;
  if (Platform) return { kind: 'platform', create: () => new Platform() };
  const bridge = await hostObject<SpeechBridge>('brivanaSpeech');
  if (!bridge) return null;
  const recognitions = hostRecognitions(bridge);
  return { kind: 'host', create: () => new HostSpeechRecognition(recognitions) };
}

export interface HostRecognitions {
  bridge: SpeechBridge;
  listen(id: number, recognition: HostSpeechRecognition): void;
  forget(id: number): void;
}

// The bridge's signals are connected once; each recognition hears only its own.
const connected = new WeakMap<SpeechBridge, HostRecognitions>();
export function hostRecognitions(bridge: SpeechBridge): HostRecognitions {
  let found = connected.get(bridge);
  if (found) return found;
  const byId = new Map<number, HostSpeechRecognition>();
  bridge.result.connect((id, index, transcript, isFinal) => byId.get(id)?.hostResult(index, transcript, isFinal));
  bridge.error.connect((id, code) => byId.get(id)?.hostError(code));
  bridge.end.connect((id) => byId.get(id)?.hostEnd());
  found = { bridge, listen: (id, r) => byId.set(id, r), forget: (id) => byId.delete(id) };
  connected.set(bridge, found);
  return found;
}

// Numbers start anywhere, so a reloaded page never takes the number of a recognition the host
// still runs for the page before it (whose abort would reach the new one).
let nextRecognitionId = 1 + Math.floor(Math.random() * 2 ** 30);

export class HostSpeechRecognition implements SpeechRecognitionLike {
  continuous = false;
  interimResults = false;
  lang = '';
  onresult: ((event: SpeechResultEvent) => void) | null = null;
  onerror: ((event: SpeechErrorEvent) => void) | null = null;
  onend: (() => void) | null = null;

  private id = 0;
  private results: SpeechResult[] = [];
  private releaseMicrophone: (() => void) | null = null;

  constructor(
    private readonly recognitions: HostRecognitions,
    private readonly capture: typeof captureMicrophone = captureMicrophone,
  ) {}

  start(audioTrack?: MediaStreamTrack): void {
    if (this.id) throw new DOMException('recognition has already started', 'InvalidStateError');
    const id = (this.id = nextRecognitionId++);
    this.results = [];
    const { bridge } = this.recognitions;
    this.recognitions.listen(id, this);
    bridge.start(id, this.lang);
    // No microphone, or one lost while listening (unplugged), ends the recognition.
    const lost = () => {
      if (this.id !== id) return;
      this.stopListening();
      this.onerror?.({ error: 'audio-capture', message: '' });
      bridge.stop(id);
    };
    this.capture(audioTrack, (block) => this.id === id && bridge.feed(id, toBase64(block)), lost)
      .then((release) => {
        if (this.id === id) this.releaseMicrophone = release;
        else release();
      })
      .catch(lost);
  }

  stop(): void {
    if (!this.id) return;
    this.stopListening();
    this.recognitions.bridge.stop(this.id);
  }

  abort(): void {
    if (!this.id) return;
    this.stopListening();
    this.recognitions.bridge.abort(this.id);
  }

  hostResult(index: number, transcript: string, isFinal: boolean): void {
    if (!isFinal && !this.interimResults) return;
    const alternative = { transcript, confidence: 0 };
    this.results[index] = Object.assign([alternative], { isFinal });
    this.results.length = index + 1;
    this.onresult?.({ resultIndex: index, results: this.results });
    // A recognition that is not continuous ends with its first final result.
    if (isFinal && !this.continuous) this.stop();
  }

  hostError(code: string): void {
    this.onerror?.({ error: code, message: '' });
  }

  hostEnd(): void {
    this.stopListening();
    this.recognitions.forget(this.id);
    this.id = 0;
    this.onend?.();
  }

  private stopListening(): void {
    this.releaseMicrophone?.();
    this.releaseMicrophone = null;
  }
}

const kSampleRate = 16000;
const kBlockSamples = 1600;

// Runs on the audio thread: the mono input as 16-bit samples, posted a block at a time.
const blockProcessor = `
class PcmBlocks extends AudioWorkletProcessor {
  constructor() { super(); this.block = new Int16Array(${kBlockSamples}); this.filled = 0; }
  process(inputs) {
    const input = inputs[0] && inputs[0][0];
    if (!input) return true;
    for (let i = 0; i < input.length; i++) {
      const s = Math.max(-1, Math.min(1, input[i]));
      this.block[this.filled++] = s < 0 ? s * 0x8000 : s * 0x7fff;
      if (this.filled === this.block.length) {
        this.port.postMessage(this.block.buffer, [this.block.buffer]);
        this.block = new Int16Array(${kBlockSamples});
        this.filled = 0;
      }
    }
    return true;
  }
}
registerProcessor('pcm-blocks', PcmBlocks);`;

// The microphone as blocks of 16 kHz mono 16-bit PCM (the platform's byte order, little-endian
// on every machine the studio runs on). The audio context runs at 16 kHz, so the web engine
// resamples and, with one input channel, mixes down. Gives the function that stops listening;
// fails when no microphone can be had, and calls `onLost` when the track ends. A given track
// stays open when it is released: it belongs to the studio's capture.
export async function captureMicrophone(
  track: MediaStreamTrack | undefined,
  onBlock: (block: ArrayBuffer) => void,
  onLost: () => void,
): Promise<() => void> {
  const own = track ? null : await navigator.mediaDevices.getUserMedia({ audio: true });
  const source = track ?? own?.getAudioTracks()[0];
  if (!source || source.readyState === 'ended') throw new Error('no microphone');
  const context = new AudioContext({ sampleRate: kSampleRate });
  source.addEventListener('ended', onLost);
  const release = () => {
    source.removeEventListener('ended', onLost);
    void context.close().catch(() => {});
    own?.getTracks().forEach((t) => t.stop());
  };
  try {
    const moduleUrl = URL.createObjectURL(new Blob([blockProcessor], { type: 'text/javascript' }));
    try {
      await context.audioWorklet.addModule(moduleUrl);
    } finally {
      URL.revokeObjectURL(moduleUrl);
    }
    const input = context.createMediaStreamSource(new MediaStream([source]));
    const blocks = new AudioWorkletNode(context, 'pcm-blocks', {
      channelCount: 1,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
    });
    blocks.port.onmessage = (event: MessageEvent<ArrayBuffer>) => onBlock(event.data);
    // Connected to the output (which it leaves silent) so the engine keeps processing it.
    input.connect(blocks).connect(context.destination);
    await context.resume();
  } catch (e) {
    release();
    throw e;
  }
  return release;
}

export function toBase64(block: ArrayBuffer): string {
  const bytes = new Uint8Array(block);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x2000) text += String.fromCharCode(...bytes.subarray(i, i + 0x2000));
  return btoa(text);
}
