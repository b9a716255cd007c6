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
  // What the fake refused connections with, in order.
  refusals: string[];
  dropConnections(): void;
}

export interface DecartKeyStore {
  issue(options?: { expiresIn?: number; allowedModels?: string[] | null }): { apiKey: string; expiresAt: string; lifetimeMs: number };
  refusal(apiKey: string | null, model: string | null): string | null;
}
export interface DecartFake extends SocketFake {
  keys: DecartKeyStore;
}
export interface SimliFake extends SocketFake {
  sessions: Set<string>;
  issueSession(): string;
}

export function constantWav(seconds: number, value: number): Buffer;

export function startFakeBackend(
  providers: Record<string, boolean>,
  vendors?: { decart?: DecartFake; simli?: SimliFake },
): Promise<{
  url: string;
  calls: BackendCall[];
  answer(path: string, status: number, body: string): void;
  close(): Promise<void>;
}>;

export function startDecartFake(options?: { keys?: DecartKeyStore }): Promise<{ fake: DecartFake; close(): Promise<void> }>;
export function startSimliFake(): Promise<{ fake: SimliFake; close(): Promise<void> }>;
