// Loads the wasm core and runs it: stamps events with the time, hands the commands it returns
// to the platform, and publishes the view model to React.
//
// When a driver may answer: at any time, synchronously inside its command handler included. An
// event dispatched while a dispatch's commands are being run waits, stamped with the moment it
// was given, until every command of that dispatch has run; so every command of one dispatch sees
// the same core state, in the order the core asked for them, whichever way its drivers answer.
import createStudioCore from './wasm/studio_core.js';
import type { FrameLookInstance, StudioCoreInstance, StudioCoreModule, StudioCoreModuleOptions } from './wasmModule';
import {
  CataloguesSchema,
  type BlobId,
  type Catalogues,
  type Command,
  type EventInput,
  type SampleBlockInfo,
  type ViewModel,
} from './protocol';

export type CommandExecutor = (command: Command, host: CoreHost) => void;
export type Samples = Float32Array | Int16Array;
type StampedEvent = EventInput & { now: number; wallNow: number };
// What waits for the running dispatch: an event (with the bytes that came beside it), or a sample
// block (then a copy of its samples).
type Waiting = { event: StampedEvent; bytes?: Uint8Array } | { info: SampleBlockInfo; samples: Samples };

export class CoreHost {
  private readonly core: StudioCoreInstance;
  private viewModelText = '';
  private revision = -1;
  private current: ViewModel;
  private readonly listeners = new Set<() => void>();
  private running = false;
  private readonly waiting: Waiting[] = [];
  readonly catalogues: Catalogues;

  constructor(
    private readonly module: StudioCoreModule,
    private readonly execute: CommandExecutor,
    private readonly clock: { now(): number; wallNow(): number } = {
      now: () => performance.now(),
      wallNow: () => Date.now(),
    },
  ) {
    this.core = new module.StudioCore();
    this.catalogues = CataloguesSchema.parse(JSON.parse(module.catalogues()));
    this.current = this.readViewModel();
  }

  dispatch(event: EventInput): void {
    this.run({ event: { ...event, now: this.clock.now(), wallNow: this.clock.wallNow() } });
  }

  // An event whose bulk data comes beside it as bytes (an encoded picture), never as JSON. The
  // caller hands the bytes over: they are not copied again while the event waits.
  dispatchBytes(event: EventInput, bytes: Uint8Array): void {
    this.run({ event: { ...event, now: this.clock.now(), wallNow: this.clock.wallNow() }, bytes });
  }

  // A block of samples (Float32Array for phraseAudio, Int16Array for avatarPcm16), never as JSON.
  dispatchSamples(info: Omit<SampleBlockInfo, 'now'>, samples: Samples): void {
    // The caller may reuse its buffer: a block that has to wait keeps a copy.
    const block = { info: { ...info, now: this.clock.now() }, samples };
    this.run(this.running ? { ...block, samples: samples.slice() } : block);
  }

  // A view of a blob of the core's table, good only until the next call into the core.
  blobBytes(id: BlobId): Uint8Array<ArrayBuffer> | null {
    return this.core.blobBytes(id);
  }

  private run(first: Waiting): void {
    this.waiting.push(first);
    if (this.running) return;
    this.running = true;
    try {
      for (let next = this.waiting.shift(); next; next = this.waiting.shift()) {
        const answer =
          'event' in next
            ? next.bytes
              ? this.core.dispatchBytes(JSON.stringify(next.event), next.bytes)
              : this.core.dispatch(JSON.stringify(next.event))
            : this.core.dispatchSamples(JSON.stringify(next.info), next.samples);
        const commands = JSON.parse(answer) as Command[];
        this.current = this.readViewModel();
        for (const command of commands) this.execute(command, this);
      }
    } finally {
      // A handler that threw leaves the rest of its dispatch undone; later events still run.
      this.running = false;
      this.waiting.length = 0;
    }
  }

  // The demo painter's colour kernel, in the same module as the core.
  createFrameLook(): FrameLookInstance {
    return new this.module.FrameLook();
  }

  // What the core makes of a filter text (the paint model carries the same).
  colourProgram(filter: string): number[][] | null {
    return JSON.parse(this.module.colourProgram(filter)) as number[][] | null;
  }

  getViewModel = (): ViewModel => this.current;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private readViewModel(): ViewModel {
    // Most animation frames change nothing: the core says so, and the view model is not rebuilt.
    const revision = this.core.revision();
    if (revision === this.revision) return this.current;
    this.revision = revision;
    const text = this.core.viewModel();
    if (text === this.viewModelText) return this.current;
    this.viewModelText = text;
    const next = JSON.parse(text) as ViewModel;
    // Listeners run after the swap so React reads a settled snapshot.
    queueMicrotask(() => this.listeners.forEach((l) => l()));
    return next;
  }
}

export function loadStudioCore(options: StudioCoreModuleOptions = {}): Promise<StudioCoreModule> {
  return createStudioCore(options);
}
