// The SpeechRecognition shape over the host's recogniser, with a fake bridge and microphone.
import { describe, expect, it } from 'vitest';
import { HostSpeechRecognition, hostRecognitions, type SpeechBridge, type SpeechResultEvent } from './hostRecognizer';

type Listener = (...args: never[]) => void;
function fakeBridge() {
  const calls: string[] = [];
  const listeners: Record<'result' | 'error' | 'end', Listener[]> = { result: [], error: [], end: [] };
  const signal = (name: keyof typeof listeners) => ({ connect: (cb: Listener) => listeners[name].push(cb) });
  const bridge = {
    start: (id, lang) => calls.push(`start ${id} ${lang}`),
    feed: (id, pcm) => calls.push(`feed ${id} ${pcm}`),
    stop: (id) => calls.push(`stop ${id}`),
    abort: (id) => calls.push(`abort ${id}`),
    result: signal('result'),
    error: signal('error'),
    end: signal('end'),
  } as SpeechBridge;
  const send = (name: keyof typeof listeners, ...args: unknown[]) =>
    listeners[name].forEach((cb) => (cb as (...a: unknown[]) => void)(...args));
  return { bridge, calls, send };
}

// A microphone the test controls: `block` sends audio, `lose` unplugs it, `fail` refuses it.
function fakeMicrophone(fail = false) {
  const mic = { block: (_b: ArrayBuffer) => {}, lose: () => {}, released: 0 };
  const capture = async (_track: MediaStreamTrack | undefined, onBlock: (b: ArrayBuffer) => void, onLost: () => void) => {
    if (fail) throw new Error('no microphone');
    mic.block = onBlock;
    mic.lose = onLost;
    return () => void mic.released++;
  };
  return { mic, capture };
}

function recognition(fail = false) {
  const host = fakeBridge();
  const { mic, capture } = fakeMicrophone(fail);
  const r = new HostSpeechRecognition(hostRecognitions(host.bridge), capture);
  const seen: string[] = [];
  r.onresult = (e: SpeechResultEvent) =>
    seen.push(`${e.resultIndex}/${e.results.length} ${e.results[e.resultIndex]!.isFinal ? 'final' : 'interim'} ${e.results[e.resultIndex]![0]!.transcript}`);
  r.onerror = (e) => seen.push(`error ${e.error}`);
  r.onend = () => seen.push('end');
  return { r, host, mic, seen };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('HostSpeechRecognition', () => {
  it('starts the host in its language, streams the microphone as base64 and reports results in place', async () => {
    const { r, host, mic, seen } = recognition();
    r.continuous = true;
    r.interimResults = true;
    r.lang = 'en-US';
    r.start();
    await settle();
    const id = Number(host.calls[0]!.split(' ')[1]);
    expect(host.calls).toEqual([`start ${id} en-US`]);
    mic.block(new Int16Array([1, -2]).buffer);
    // 1 and -2 as 16-bit little-endian: 01 00 fe ff.
    expect(host.calls[1]).toBe(`feed ${id} AQD+/w==`);

    host.send('result', id, 0, 'hel', false);
    host.send('result', id + 1000, 0, 'someone else', true);
    host.send('result', id, 0, 'hello', true);
    host.send('result', id, 1, 'wor', false);
    host.send('result', id, 1, 'world', true);
    // A place given again (noise decoded to nothing before) replaces what followed it.
    host.send('result', id, 1, 'again', false);
    expect(seen).toEqual(['0/1 interim hel', '0/1 final hello', '1/2 interim wor', '1/2 final world', '1/2 interim again']);

    r.stop();
    expect(mic.released).toBe(1);
    expect(host.calls.at(-1)).toBe(`stop ${id}`);
    host.send('end', id);
    expect(seen.at(-1)).toBe('end');
    // Ended, it starts again as a new recognition.
    r.start();
    expect(host.calls.at(-1)).toBe(`start ${id + 1} en-US`);
  });

  it('without interim results or continuous listening, reports only the first final result and stops', async () => {
    const { r, host, seen } = recognition();
    r.start();
    await settle();
    const id = Number(host.calls[0]!.split(' ')[1]);
    expect(() => r.start()).toThrow(/already started/);
    host.send('result', id, 0, 'hel', false);
    host.send('result', id, 0, 'hello', true);
    expect(seen).toEqual(['0/1 final hello']);
    expect(host.calls.at(-1)).toBe(`stop ${id}`);
  });

  it('a microphone refused or lost gives "audio-capture" and stops; abort leaves the error to the host', async () => {
    for (const how of ['refused', 'lost'] as const) {
      const { r, host, mic, seen } = recognition(how === 'refused');
      r.start();
      await settle();
      if (how === 'lost') mic.lose();
      const id = Number(host.calls[0]!.split(' ')[1]);
      expect(seen, how).toEqual(['error audio-capture']);
      expect(host.calls.at(-1), how).toBe(`stop ${id}`);
      expect(mic.released, how).toBe(how === 'lost' ? 1 : 0);
    }
    const { r, host, seen } = recognition();
    r.start();
    await settle();
    const id = Number(host.calls[0]!.split(' ')[1]);
    r.abort();
    expect(host.calls.at(-1)).toBe(`abort ${id}`);
    host.send('error', id, 'aborted');
    host.send('end', id);
    expect(seen).toEqual(['error aborted', 'end']);
  });
});
