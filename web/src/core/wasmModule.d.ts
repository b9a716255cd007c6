// The Emscripten module built from core/wasm/bindings.cpp.
export interface StudioCoreInstance {
  dispatch(eventJson: string): string;
  // A sample block: its SampleBlockInfo as JSON and the samples, copied once into the module.
  dispatchSamples(infoJson: string, samples: Float32Array | Int16Array): string;
  // An event with bytes beside it (an encoded picture), copied once into the module.
  dispatchBytes(eventJson: string, bytes: Uint8Array): string;
  // A blob of the core's table as a view of the module's memory, good until the next call.
  blobBytes(id: string): Uint8Array<ArrayBuffer> | null;
  viewModel(): string;
  // Changes whenever the view model may have changed.
  revision(): number;
  delete(): void;
}
// The painter's frame buffers in the module's memory and the look's colour program over them.
// A view is good until the memory next grows: ask for it again each frame.
export interface FrameLookInstance {
  setProgram(programJson: string): void;
  input(bytes: number): Uint8Array;
  output(bytes: number): Uint8Array;
  paintRgba(pixelCount: number): void;
  paintYuv420(
    width: number,
    height: number,
    yOffset: number,
    yStride: number,
    uOffset: number,
    uStride: number,
    vOffset: number,
    vStride: number,
    chromaStep: number,
    bt709: boolean,
    fullRange: boolean,
  ): boolean;
  delete(): void;
}
export interface StudioCoreModule {
  StudioCore: new () => StudioCoreInstance;
  FrameLook: new () => FrameLookInstance;
  colourProgram(filter: string): string;
  catalogues(): string;
  contractSamples(): string;
}
export interface StudioCoreModuleOptions {
  locateFile?: (path: string) => string;
  wasmBinary?: ArrayBuffer | Uint8Array;
}
export type CreateStudioCore = (options?: StudioCoreModuleOptions) => Promise<StudioCoreModule>;
