// The backend session lives in the operating system's credential store, reached through the
// desktop host's one channel ("brivanaCredentials"). In a plain browser there is no such
// store: the session then lasts for the run, and the core is told so.
import type { CommandHandlers } from '../studio/platformCommands';
import type { CoreHost } from '../core/coreHost';

interface CredentialBridge {
  read(requestId: number): void;
  store(requestId: number, value: string): void;
  forget(requestId: number): void;
  finished: { connect(callback: (requestId: number, ok: boolean, value: string, available: boolean) => void): void };
}

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: new (transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) => unknown;
  }
}

interface Answer {
  ok: boolean;
  value: string;
  available: boolean;
}

function loadScript(src: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error(`cannot load ${src}`));
    document.head.appendChild(script);
  });
}

async function connectBridge(): Promise<CredentialBridge | null> {
  const transport = window.qt?.webChannelTransport;
  if (!transport) return null;
  try {
    await loadScript('/qtwebchannel/qwebchannel.js');
    const QWebChannel = window.QWebChannel;
    if (!QWebChannel) return null;
    return await new Promise<CredentialBridge | null>((resolve) => {
      new QWebChannel(transport, (channel) => resolve((channel.objects.brivanaCredentials as CredentialBridge) ?? null));
    });
  } catch {
    return null;
  }
}

export function credentialDriver() {
  let bridge: Promise<CredentialBridge | null> | null = null;
  let nextId = 1;
  const waiting = new Map<number, (answer: Answer) => void>();
  const call = async (operation: (b: CredentialBridge, id: number) => void): Promise<Answer> => {
    bridge ??= connectBridge().then((b) => {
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
