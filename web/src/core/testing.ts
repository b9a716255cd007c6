// Loads the built wasm core in Node for the shell's unit suites.
import { loadStudioCore } from './coreHost';
import type { StudioCoreModule } from './wasmModule';

export function loadCoreForTests(): Promise<StudioCoreModule> {
  return loadStudioCore();
}
