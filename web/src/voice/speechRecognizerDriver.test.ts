// The recognizer commands over a fake platform recogniser: what reaches the core, and what the
// driver does to the recogniser.
import { describe, expect, it } from 'vitest';
import type { CoreHost } from '../core/coreHost';
import type { EventInput } from '../core/protocol';
import type { SpeechRecognitionLike, SpeechResultEvent } from './hostRecognizer';
import { speechRecognizerDriver } from './speechRecognizerDriver';

class FakeRecognition implements SpeechRecognitionLike {
  continuous = false;
  interimResults = false;
  lang = '';
  onresult: ((event: SpeechResultEvent) => void) | null = null;
  onerror: ((event: { error: string; message: string }) => void) | null = null;
  onend: (() => void) | null = null;
  running = false;
  starts = 0;
  start(): void {
    if (this.running) throw new DOMException('already started', 'InvalidStateError');
    this.running = true;
    this.starts++;
  }
  stop(): void {
    this.running = false;
  }
  abort(): void {
    this.running = false;
  }
}

function setup(available = true) {
  const made: FakeRecognition[] = [];
  const events: EventInput[] = [];
  const host = { dispatch: (e: EventInput) => events.push(e) } as unknown as CoreHost;
  const driver = speechRecognizerDriver(async () =>
    available
      ? {
          kind: 'platform' as const,
          create: () => {
            const r = new FakeRecognition();
            made.push(r);
            return r;
          },
        }
      : null,
  );
  const start = async (recognition: number) => {
    driver.recognizerStart({ type: 'recognizerStart', recognition, language: 'en-US', streamId: null }, host);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { made, events, host, driver, start };
}

const result = (transcript: string, isFinal: boolean) => Object.assign([{ transcript, confidence: 1 }], { isFinal });

describe('speech recognizer driver', () => {
  it('starts a continuous recogniser with interim results and reports results from the changed index on', async () => {
    const { made, events, start } = setup();
    await start(3);
    expect(made).toHaveLength(1);
    expect(made[0]).toMatchObject({ continuous: true, interimResults: true, lang: 'en-US', running: true });
    made[0]!.onresult?.({ resultIndex: 1, results: [result('old', true), result('hello', true), result(' wor', false)] });
    made[0]!.onerror?.({ error: 'no-speech', message: '' });
    made[0]!.onend?.();
    expect(events).toEqual([
      { type: 'recognizerStarted', recognition: 3, outcome: 'started' },
      {
        type: 'recognizerResult',
        recognition: 3,
        results: [
          { transcript: 'hello', isFinal: true },
          { transcript: ' wor', isFinal: false },
        ],
      },
      { type: 'recognizerError', recognition: 3, error: 'no-speech' },
      { type: 'recognizerEnded', recognition: 3 },
    ]);
  });

  it('restarts the same recogniser, and reports a start the platform refuses', async () => {
    const { made, events, start } = setup();
    await start(1);
    await start(1); // still running: the platform throws
    made[0]!.stop();
    await start(1);
    expect(made).toHaveLength(1);
    expect(made[0]!.starts).toBe(2);
    expect(events.map((e) => 'outcome' in e && e.outcome)).toEqual(['started', 'refused', 'started']);
  });

  it('says so when the platform recognises no speech', async () => {
    const { events, start } = setup(false);
    await start(1);
    expect(events).toEqual([{ type: 'recognizerStarted', recognition: 1, outcome: 'unavailable' }]);
  });

  it('a released recognition is stopped and reports nothing more', async () => {
    const { made, driver, start } = setup();
    await start(2);
    const r = made[0]!;
    driver.recognizerRelease({ type: 'recognizerRelease', recognition: 2 });
    expect(r.running).toBe(false);
    expect([r.onresult, r.onerror, r.onend]).toEqual([null, null, null]);
  });
});
