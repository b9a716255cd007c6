// The C++ protocol and its TypeScript mirror must describe the same messages.
import { beforeAll, describe, expect, it } from 'vitest';
import { CataloguesSchema, CommandSchemas, EventSchemas, ViewModelSchema } from './protocol';
import { loadStudioCore } from './coreHost';
import type { StudioCoreModule } from './wasmModule';

let module: StudioCoreModule;
beforeAll(async () => {
  module = await loadStudioCore();
});

type Sample = { type: string } & Record<string, unknown>;

describe('core protocol contract', () => {
  it('both sides know the same event and command kinds', () => {
    const samples = JSON.parse(module.contractSamples()) as { events: Sample[]; commands: Sample[] };
    expect(samples.events.map((e) => e.type).sort()).toEqual(Object.keys(EventSchemas).sort());
    expect(samples.commands.map((c) => c.type).sort()).toEqual(Object.keys(CommandSchemas).sort());
  });

  it("every C++ sample matches the shell's schema for its kind exactly", () => {
    const samples = JSON.parse(module.contractSamples()) as { events: Sample[]; commands: Sample[] };
    for (const event of samples.events) {
      const result = EventSchemas[event.type as keyof typeof EventSchemas].safeParse(event);
      expect(result.success, `${event.type}: ${result.error?.message}`).toBe(true);
    }
    for (const command of samples.commands) {
      const result = CommandSchemas[command.type as keyof typeof CommandSchemas].safeParse(command);
      expect(result.success, `${command.type}: ${result.error?.message}`).toBe(true);
    }
  });

  it('events the shell writes are accepted by the core, and its answers match the schemas', () => {
    const core = new module.StudioCore();
    const send = (event: object) =>
      JSON.parse(core.dispatch(JSON.stringify({ now: 1, wallNow: 1_700_000_000_000, ...event }))) as Sample[];

    const started = send({
      type: 'start',
      seed: 42,
      origin: 'brivana://studio',
      capabilities: { mediaCapture: true, enumerateDevices: true, recorderVp9Opus: false },
    });
    expect(started.map((c) => c.type)).toEqual(['storageRead', 'storageRead', 'mediaDevicesEnumerate', 'credentialRead']);
    const saved = send({ type: 'settingsSaved', settings: { vpsUrl: 'https://x.example' } });
    expect(saved.map((c) => c.type).sort()).toEqual(['httpRequest', 'storageWrite', 'timerStart']);
    for (const command of [...started, ...saved])
      expect(CommandSchemas[command.type as keyof typeof CommandSchemas].safeParse(command).success).toBe(true);

    expect(ViewModelSchema.safeParse(JSON.parse(core.viewModel())).error).toBeUndefined();
    core.delete();
  });

  it('a malformed event leaves the core running and says why', () => {
    const core = new module.StudioCore();
    const before = core.viewModel();
    for (const text of ['not json', '{"type":"warp"}', '{"type":"timerFired","id":3}']) {
      const [command, ...rest] = JSON.parse(core.dispatch(text)) as Sample[];
      expect(rest).toEqual([]);
      expect(command).toMatchObject({ type: 'log', level: 'error' });
    }
    expect(core.viewModel()).toBe(before);
    core.delete();
  });

  it('the catalogues match their schema and hold the fixed tables', () => {
    const catalogues = CataloguesSchema.parse(JSON.parse(module.catalogues()));
    expect(catalogues.regionalVoices).toHaveLength(48);
    expect(catalogues.personas.map((p) => p.imageUrl)).toEqual([
      '/personas/marcus.jpg',
      '/personas/elena.jpg',
      '/personas/nova.jpg',
      '/personas/director.jpg',
      '/personas/brivana3d.jpg',
      '/personas/sora.jpg',
    ]);
    expect(catalogues.speechLanguages).toHaveLength(10);
  });
});
