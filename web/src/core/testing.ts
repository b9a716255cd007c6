// Loads the built wasm core in Node for the shell's unit suites.
import { readFileSync } from 'node:fs';
import createStudioCore from './wasm/studio_core.js';
import type { StudioCoreModule } from './wasmModule';

export function loadCoreForTests(): Promise<StudioCoreModule> {
  const wasmBinary = readFileSync(new URL('./wasm/studio_core.wasm', import.meta.url));
  return createStudioCore({ wasmBinary });
}
