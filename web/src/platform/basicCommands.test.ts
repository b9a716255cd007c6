import { describe, expect, it, vi } from 'vitest';
import type { CoreHost } from '../core/coreHost';
import type { Command, EventInput } from '../core/protocol';
import { basicHandlers, type Platform } from './basicCommands';

function fixture(overrides: Partial<Platform> = {}) {
  const events: EventInput[] = [];
  const host = { dispatch: (e: EventInput) => events.push(e) } as unknown as CoreHost;
  const platform: Platform = {
    storage: memoryStorage(),
    fetch: vi.fn() as unknown as typeof fetch,
    setTimeout,
    setInterval,
    clearTimer: (h) => clearTimeout(h),
    console: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
    ...overrides,
  };
  const handlers = basicHandlers(platform) as Record<string, (c: Command, h: CoreHost) => void>;
  const run = (command: Command, h: CoreHost) => handlers[command.type]!(command, h);
  return { events, host, platform, run };
}

function memoryStorage(): Platform['storage'] {
  const data = new Map<string, string>();
  return { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

describe('platform commands', () => {
  it('storage reads answer with the stored text, or null when reading throws', () => {
    const ok = fixture({ storage: memoryStorage() });
    ok.run({ type: 'storageWrite', key: 'k', value: '{"a":1}', confirm: false }, ok.host);
    ok.run({ type: 'storageRead', key: 'k' }, ok.host);
    ok.run({ type: 'storageRead', key: 'missing' }, ok.host);
    expect(ok.events).toEqual([
      { type: 'storageLoaded', key: 'k', value: '{"a":1}' },
      { type: 'storageLoaded', key: 'missing', value: null },
    ]);

    const broken = fixture({
      storage: {
        getItem: () => {
          throw new Error('SecurityError');
        },
        setItem: () => {
          throw new Error('QuotaExceededError');
        },
      },
    });
    expect(() => broken.run({ type: 'storageWrite', key: 'k', value: 'v', confirm: false }, broken.host)).not.toThrow();
    broken.run({ type: 'storageRead', key: 'k' }, broken.host);
    expect(broken.events).toEqual([{ type: 'storageLoaded', key: 'k', value: null }]);
  });

  it('a write asked to confirm says whether the value was stored', () => {
    const full = fixture({
      storage: {
        getItem: () => 'old',
        setItem: () => {
          throw new DOMException('full', 'QuotaExceededError');
        },
      },
    });
    const ok = fixture();
    const none = fixture({ storage: null });
    for (const f of [full, ok, none]) f.run({ type: 'storageWrite', key: 'k', value: 'v', confirm: true }, f.host);
    expect(full.events).toEqual([{ type: 'storageWritten', key: 'k', ok: false }]);
    expect(ok.events).toEqual([{ type: 'storageWritten', key: 'k', ok: true }]);
    expect(none.events).toEqual([{ type: 'storageWritten', key: 'k', ok: false }]);
  });

  it('a timer started again under the same id replaces the first; a cancelled one never fires', () => {
    vi.useFakeTimers();
    try {
      const f = fixture();
      f.run({ type: 'timerStart', id: 'a', delayMs: 100, repeat: false }, f.host);
      f.run({ type: 'timerStart', id: 'a', delayMs: 300, repeat: false }, f.host);
      f.run({ type: 'timerStart', id: 'b', delayMs: 50, repeat: false }, f.host);
      f.run({ type: 'timerCancel', id: 'b' }, f.host);
      f.run({ type: 'timerStart', id: 'tick', delayMs: 120, repeat: true }, f.host);
      vi.advanceTimersByTime(299);
      expect(f.events).toEqual([
        { type: 'timerFired', id: 'tick' },
        { type: 'timerFired', id: 'tick' },
      ]);
      vi.advanceTimersByTime(1);
      expect(f.events.at(-1)).toEqual({ type: 'timerFired', id: 'a' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('http requests report status and body, network failures as status 0, and drop superseded answers', async () => {
    const answers: Array<(r: Response) => void> = [];
    const fetchStub = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((resolve, reject) => {
          answers.push(resolve);
          init?.signal?.addEventListener('abort', () => reject(new Error('aborted')));
        }),
    );
    const f = fixture({ fetch: fetchStub as unknown as typeof fetch });
    const request = { type: 'httpRequest', method: 'GET', url: 'http://b/health', headers: {}, body: null } as const;
    f.run({ ...request, requestId: 'r1' }, f.host);
    f.run({ ...request, requestId: 'r1' }, f.host); // supersedes the first
    f.run({ ...request, requestId: 'r2' }, f.host);
    answers[1]!(new Response('{"ok":true}', { status: 200 }));
    answers[2]!(new Response('nope', { status: 503 }));
    await vi.waitFor(() => expect(f.events).toHaveLength(2));
    expect(f.events).toContainEqual({ type: 'httpResponse', requestId: 'r1', status: 200, body: '{"ok":true}', networkError: false });
    expect(f.events).toContainEqual({ type: 'httpResponse', requestId: 'r2', status: 503, body: 'nope', networkError: false });

    const down = fixture({ fetch: (() => Promise.reject(new TypeError('Failed to fetch'))) as unknown as typeof fetch });
    down.run({ ...request, requestId: 'r3' }, down.host);
    await vi.waitFor(() => expect(down.events).toEqual([{ type: 'httpResponse', requestId: 'r3', status: 0, body: '', networkError: true }]));
  });
});
