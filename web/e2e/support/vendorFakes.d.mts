// The types of vendorFakes.mjs (plain JavaScript, so that the benchmarks can run it too).
export interface BackendCall {
  path: string;
  authorization: string | undefined;
  body: string;
}

export interface SocketFake {
  url: string;
  connections: URL[];
  texts: string[];
  binaries: Buffer[];
  closes: number;
  // The error the next connection is refused with (sent as the vendor would).
  failWith: string | null;
}

export function constantWav(seconds: number, value: number): Buffer;

export function startFakeBackend(providers: Record<string, boolean>): Promise<{
  url: string;
  calls: BackendCall[];
  answer(path: string, status: number, body: string): void;
  close(): Promise<void>;
}>;

export function startDecartFake(): Promise<{ fake: SocketFake; close(): Promise<void> }>;
export function startSimliFake(): Promise<{ fake: SocketFake; close(): Promise<void> }>;
