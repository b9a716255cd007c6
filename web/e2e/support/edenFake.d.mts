// The loopback fake of edenFake.mjs, as the browser tests and the benchmark see it.
import type { IncomingMessage } from 'node:http';

export declare const EDEN_APP: string;
export declare const ANCHOR_URL: string;
export declare const DESCRIPTION: string;

export interface FalCall {
  host: 'bridge' | 'run';
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: unknown;
  status: number;
}

export interface EdenFake {
  falKey: string;
  bridgeUrl: string;
  runUrl: string;
  // What the real backend needs to relay to this fake and nowhere else.
  backendConfig: Record<string, unknown>;
  // A page init script: keeps the fal targets the page names in `window.brivanaFalTargets` and
  // points them at this fake.
  redirect: string;
  // Every JSON message the studio sent on the control channel, oldest first.
  control: Array<Record<string, unknown>>;
  // Every call that reached either host, oldest first, with the status it was answered with.
  calls: FalCall[];
  // Every heartbeat of a known session.
  heartbeats: Array<{ sessionId: string; at: number }>;
  // Sends a control message to the studio on the open session.
  say(message: Record<string, unknown>): void;
  // Closes the control channel of the open session; its peer connection stays up.
  dropControl(): void;
  // When set, a session's offer is refused with this text.
  refuseWith: string | null;
  close(): Promise<void>;
}

export declare function startEdenFake(options?: { falKey?: string }): Promise<EdenFake>;
