// The desktop host's channel (QWebChannel): the objects the host offers the page, reached
// through one connection shared by every driver. In a plain browser there is none.
declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: new (transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) => unknown;
  }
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

async function connect(): Promise<Record<string, unknown> | null> {
  const transport = window.qt?.webChannelTransport;
  if (!transport) return null;
  try {
    await loadScript('/qtwebchannel/qwebchannel.js');
    const QWebChannel = window.QWebChannel;
    if (!QWebChannel) return null;
    return await new Promise<Record<string, unknown>>((resolve) => {
      new QWebChannel(transport, (channel) => resolve(channel.objects));
    });
  } catch {
    return null;
  }
}

let objects: Promise<Record<string, unknown> | null> | null = null;

// The host's object of that name, or null outside the desktop host.
export function hostObject<T>(name: string): Promise<T | null> {
  objects ??= connect();
  return objects.then((found) => (found?.[name] as T | undefined) ?? null);
}
