// The commands for storage, timers, network and logging, run against the browser. Nothing here
// decides anything: each command is carried out and its outcome reported back as an event.
import type { CommandHandlers } from './commandHandlers';

export interface Platform {
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  fetch: typeof fetch;
  setTimeout: typeof setTimeout;
  setInterval: typeof setInterval;
  clearTimer: (handle: ReturnType<typeof setTimeout>) => void;
  console: Pick<Console, 'info' | 'warn' | 'error'>;
}

export function browserPlatform(): Platform {
  let storage: Storage | null = null;
  try {
    storage = window.localStorage;
  } catch {
    storage = null; // storage disabled: the studio runs on its in-memory state
  }
  return {
    storage,
    fetch: window.fetch.bind(window),
    setTimeout: window.setTimeout.bind(window) as typeof setTimeout,
    setInterval: window.setInterval.bind(window) as typeof setInterval,
    clearTimer: (h) => window.clearTimeout(h as unknown as number),
    console,
  };
}

export function basicHandlers(platform: Platform) {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const requests = new Map<string, AbortController>();

  const cancelTimer = (id: string) => {
    const handle = timers.get(id);
    if (handle !== undefined) platform.clearTimer(handle);
    timers.delete(id);
  };

  return {
    storageRead: ({ key }, host) => {
      let value: string | null = null;
      try {
        value = platform.storage?.getItem(key) ?? null;
      } catch {
        value = null;
      }
      host.dispatch({ type: 'storageLoaded', key, value });
    },
    // A write asked to confirm is answered; storage that is full or unavailable fails it.
    storageWrite: ({ key, value, confirm }, host) => {
      let ok = platform.storage !== null;
      try {
        platform.storage?.setItem(key, value);
      } catch {
        ok = false;
      }
      if (confirm) host.dispatch({ type: 'storageWritten', key, ok });
    },
    timerStart: ({ id, delayMs, repeat }, host) => {
      cancelTimer(id);
      const fire = () => {
        if (!repeat) timers.delete(id);
        host.dispatch({ type: 'timerFired', id });
      };
      timers.set(id, repeat ? platform.setInterval(fire, delayMs) : platform.setTimeout(fire, delayMs));
    },
    timerCancel: ({ id }) => cancelTimer(id),
    httpRequest: ({ requestId, method, url, headers, body }, host) => {
      requests.get(requestId)?.abort();
      const abort = new AbortController();
      requests.set(requestId, abort);
      platform
        .fetch(url, { method, headers, body: body ?? undefined, signal: abort.signal })
        .then(async (response) => ({ status: response.status, body: await response.text(), networkError: false }))
        .catch(() => ({ status: 0, body: '', networkError: true }))
        .then((result) => {
          if (requests.get(requestId) !== abort) return; // superseded
          requests.delete(requestId);
          host.dispatch({ type: 'httpResponse', requestId, ...result });
        });
    },
    httpCancel: ({ requestId }) => {
      requests.get(requestId)?.abort();
      requests.delete(requestId);
    },
    log: ({ level, message }) => {
      const write = level === 'error' ? platform.console.error : level === 'info' ? platform.console.info : platform.console.warn;
      write(`[core] ${message}`);
    },
  } satisfies CommandHandlers;
}
