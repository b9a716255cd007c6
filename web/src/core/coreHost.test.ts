// When drivers answer: an answer given while a dispatch's commands run waits for all of them.
import { beforeAll, describe, expect, it } from 'vitest';
import { CoreHost, loadStudioCore } from './coreHost';
import type { Command } from './protocol';
import type { StudioCoreModule } from './wasmModule';

let module: StudioCoreModule;
beforeAll(async () => {
  module = await loadStudioCore();
});

const start = { type: 'start', seed: 1, origin: 'brivana://studio', capabilities: { mediaCapture: false, enumerateDevices: false, recorderVp9Opus: false, speechSynthesis: false } } as const;

describe('core host', () => {
  it('runs every command of a dispatch before the events its drivers answered with synchronously', () => {
    const executed: string[] = [];
    let clock = 0;
    const host = new CoreHost(
      module,
      (command: Command, h: CoreHost) => {
        executed.push(command.type);
        // Storage answers at once, inside its handler, as the browser's storage does.
        if (command.type === 'storageRead') h.dispatch({ type: 'storageLoaded', key: command.key, value: null });
      },
      { now: () => ++clock, wallNow: () => 1_700_000_000_000 + clock },
    );
    host.dispatch(start);
    // The start's own commands first; then what the loaded settings ask for (the sign-up probe).
    expect(executed.slice(0, 3)).toEqual(['storageRead', 'storageRead', 'credentialRead']);
    expect(executed.slice(3)).toContain('httpRequest');
    expect(host.getViewModel().settingsLoaded).toBe(true);
  });

  it('a handler that throws stops only its own dispatch', () => {
    let fail = true;
    const seen: string[] = [];
    const host = new CoreHost(module, (command) => {
      seen.push(command.type);
      if (fail && command.type === 'storageRead') throw new Error('storage is gone');
    });
    expect(() => host.dispatch(start)).toThrow('storage is gone');
    fail = false;
    seen.length = 0;
    host.dispatch({ type: 'storageLoaded', key: 'brivana.settings.v1', value: null });
    expect(host.getViewModel().settingsLoaded).toBe(true);
    expect(seen).toContain('httpRequest');
  });
});
