declare module '*/wasm/studio_core.js' {
  import type { CreateStudioCore } from './wasmModule';
  const createStudioCore: CreateStudioCore;
  export default createStudioCore;
}
