// The loopback fake of edenFake.mjs, as the browser tests and the benchmark see it.
import type { IncomingMessage } from 'node:http';

export declare const TOKEN: string;

export interface EdenFake {
  url: string;
  // Every JSON message the studio sent on the control channel, oldest first.
  control: Array<Record<string, unknown>>;
  // Every request to the fake: path, headers and parsed body.
  requests: Array<{ path: string; headers: IncomingMessage['headers']; body: Record<string, unknown> }>;
  // Sends a control message to the studio on the open session.
  say(message: Record<string, unknown>): void;
  // When set, the session's offer is refused with this error text.
  refuseWith: string | null;
  close(): Promise<void>;
}

export declare function startEdenFake(): Promise<EdenFake>;
