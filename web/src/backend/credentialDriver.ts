// The backend session lives in the operating system's credential store, reached through the
// desktop host's channel (object "brivanaCredentials"). In a plain browser there is no such
// store: the session then lasts for the run, and the core is told so.
import type { CommandHandlers } from '../platform/commandHandlers';
import type { CoreHost } from '../core/coreHost';
import { hostObject } from '../platform/hostChannel';

interface CredentialBridge {
  read(requestId: number): void;
  store(requestId: number, value: string): void;
  forget(requestId: number): void;
  finished: { connect(callback: (requestId: number, ok: boolean, value: string, available: boolean) => void): void };
}

interface Answer {
  ok: boolean;
  value: string;
  available: boolean;
}

export function credentialDriver() {
  let bridge: Promise<CredentialBridge | null> | null = null;
  let nextId = 1;
  const waiting = new Map<number, (answer: Answer) => void>();
  const call = async (operation: (b: CredentialBridge, id: number) => void): Promise<Answer> => {
    bridge ??= hostObject<CredentialBridge>('brivanaCredentials').then((b) => {
      b?.finished.connect((id, ok, value, available) => {
        waiting.get(id)?.({ ok, value, available });
        waiting.delete(id);
      });
      return b;
    });
    const b = await bridge;
    if (!b) return { ok: false, value: '', available: false };
    const id = nextId++;
    return new Promise<Answer>((resolve) => {
      waiting.set(id, resolve);
      operation(b, id);
    });
  };
  const stored = (host: CoreHost) => (a: Answer) => host.dispatch({ type: 'credentialStored', ok: a.ok, available: a.available });
  return {
    credentialRead: (_command, host) =>
      void call((b, id) => b.read(id)).then((a) =>
        host.dispatch({ type: 'credentialLoaded', value: a.ok && a.value ? a.value : null, available: a.available }),
      ),
    credentialStore: ({ value }, host) => void call((b, id) => b.store(id, value)).then(stored(host)),
    credentialForget: (_command, host) => void call((b, id) => b.forget(id)).then(stored(host)),
  } satisfies CommandHandlers;
}
