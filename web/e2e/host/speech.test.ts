// Offline speech recognition in the real window: the microphone is a recorded English sentence
// (espeak-ng, voice en-us+f2 at 160 words a minute, 16 kHz, with 1 s of silence before and
// 1.5 s after; the web engine plays it in a loop), recognised by the host.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, startHostAtHome, startWindowManager, type RunningHost } from '../support/hostProcess';
import { wordErrorRate } from '../support/wordErrorRate';

const sentence = 'welcome to the show can you hear me';
const fixture = resolve(__dirname, '../fixtures/welcome-to-the-show.wav');

let windowManager: ChildProcess | undefined;
let host: RunningHost;
beforeAll(async () => {
  windowManager = startWindowManager();
  host = await startHostAtHome(fakeMedia(fixture));
});
afterAll(async () => {
  await host?.stop();
  windowManager?.kill();
});

interface Heard {
  kind: string;
  events: Array<{ result?: { index: number; transcript: string; isFinal: boolean }; error?: string; end?: true }>;
}

// Starts a recognition in the page as the live avatar voice will and collects what it reports
// until it ends; `onReport` is page script run after each report, with `r` the recognition and
// `events` the reports so far. It is aborted after 40 s.
function recognise(options: { lang: string; continuous: boolean; onReport?: string }): Promise<Heard> {
  return host.page.evaluate<Heard>(`(async () => {
    const choice = await window.brivana.chooseSpeechRecognition();
    const r = choice.create();
    r.continuous = ${options.continuous};
    r.interimResults = true;
    r.lang = ${JSON.stringify(options.lang)};
    const events = [];
    const report = () => { ${options.onReport ?? ''} };
    return await new Promise((resolve) => {
      r.onresult = (e) => {
        const result = e.results[e.resultIndex];
        events.push({ result: { index: e.resultIndex, transcript: result[0].transcript, isFinal: result.isFinal } });
        report();
      };
      r.onerror = (e) => { events.push({ error: e.error }); report(); };
      r.onend = () => { events.push({ end: true }); resolve({ kind: choice.kind, events }); };
      r.start();
      setTimeout(() => r.abort(), 40000);
    });
  })()`);
}

describe('speech recognition in the desktop window', () => {
  it('hears the sentence from the microphone: interim text, then final results with its words', async () => {
    const heard = await recognise({
      lang: 'en-US',
      continuous: true,
      onReport: 'if (events.filter((e) => e.result?.isFinal).length === 2) r.stop();',
    });
    expect(heard.kind).toBe('host');
    const finals = heard.events.flatMap((e) => (e.result?.isFinal ? [e.result] : []));
    const interims = heard.events.flatMap((e) => (e.result && !e.result.isFinal ? [e.result] : []));
    const rates = finals.map((f) => wordErrorRate(sentence, f.transcript));
    for (const [i, f] of finals.entries())
      console.log(`final ${f.index}: "${f.transcript}", word error rate ${rates[i]!.toFixed(2)}`);
    expect(heard.events.some((e) => e.error)).toBe(false);
    expect(finals.map((f) => f.index)).toEqual([0, 1]);
    expect(interims.length).toBeGreaterThan(0);
    // Each utterance's interim text comes before its final result, at its place.
    expect(heard.events.findIndex((e) => e.result && !e.result.isFinal && e.result.index === 0)).toBeLessThan(
      heard.events.findIndex((e) => e.result?.isFinal),
    );
    // Loosely: the better of the two hearings has at least half the words right.
    expect(Math.min(...rates)).toBeLessThanOrEqual(0.5);
    expect(heard.events.at(-1)).toEqual({ end: true });
  });

  it('ends with the platform error codes: an unknown language, an abort', async () => {
    // Nothing is heard in a language without a model.
    const unknown = await recognise({ lang: 'fr-FR', continuous: true });
    expect(unknown.events).toEqual([{ error: 'language-not-supported' }, { end: true }]);

    const aborted = await recognise({ lang: 'en-US', continuous: true, onReport: 'if (events.length === 1) r.abort();' });
    expect(aborted.events[0]?.result).toBeDefined();
    expect(aborted.events.flatMap((e) => (e.error ? [e.error] : []))).toEqual(['aborted']);
    expect(aborted.events.at(-1)).toEqual({ end: true });
  });

  it('decodes on CPU time nothing else wants, so the web engine keeps its share of the cores', async () => {
    // The scheduling policy of each host thread named for recognition (field 41 of its stat).
    const SCHED_IDLE = 5;
    const pid = host.process.pid!;
    const policies = readdirSync(`/proc/${pid}/task`).flatMap((tid) => {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      if (!stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).startsWith('speech')) return [];
      return [Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[38])];
    });
    expect(policies).toEqual([SCHED_IDLE]);
  });

  it('a recognition that is not continuous ends with its first final result', async () => {
    const heard = await recognise({ lang: 'en-US', continuous: false });
    const finals = heard.events.filter((e) => e.result?.isFinal);
    expect(finals).toHaveLength(1);
    expect(heard.events.some((e) => e.error)).toBe(false);
    expect(heard.events.at(-1)).toEqual({ end: true });
  });
});
