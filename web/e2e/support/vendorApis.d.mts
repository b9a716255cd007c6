// The types of vendorApis.mjs (plain JavaScript, so that the backend's contract test can run it).
import type { DecartKeyStore } from './vendorFakes.mjs';

export function mp3Of(input?: string): Buffer;
export function decartKeyStore(options?: { msPerSecond?: number }): DecartKeyStore;

export interface VendorApiCall {
  vendor: string;
  method: string;
  path: string;
  query: string;
  status: number;
  bytes: number;  // of the request body
  input?: Record<string, unknown>;  // a JSON body, once the key was accepted
}

export type VendorName = 'decart' | 'simli' | 'fal' | 'falRest' | 'elevenlabs' | 'cartesia';

export function startVendorApis(options?: {
  keys?: Partial<Record<'decart' | 'simli' | 'fal' | 'elevenlabs' | 'cartesia', string>>;
  decart?: DecartKeyStore;
  audio?: () => Buffer;
  videoUrl?: string;
}): Promise<{
  urls: Record<VendorName, string>;
  calls: VendorApiCall[];
  decart: DecartKeyStore;
  simliSessions: Set<string>;
  setVideoUrl(url: string): void;
  answer(vendor: VendorName, route: string, status: number, body: string | Buffer, type?: string): void;
  close(): Promise<void>;
}>;
