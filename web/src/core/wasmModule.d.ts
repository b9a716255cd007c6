// The Emscripten module built from core/wasm/bindings.cpp.
export interface StudioCoreInstance {
  dispatch(eventJson: string): string;
  viewModel(): string;
  // Changes whenever the view model may have changed.
  revision(): number;
  delete(): void;
}
export interface StudioCoreModule {
  StudioCore: new () => StudioCoreInstance;
  catalogues(): string;
  contractSamples(): string;
}
export interface StudioCoreModuleOptions {
  locateFile?: (path: string) => string;
  wasmBinary?: ArrayBuffer | Uint8Array;
}
export type CreateStudioCore = (options?: StudioCoreModuleOptions) => Promise<StudioCoreModule>;
