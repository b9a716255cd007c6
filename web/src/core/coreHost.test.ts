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

  it('bytes given beside an event reach the core, also when the event waits for a running dispatch', () => {
    const published: { id: string; bytes: number[]; type: string }[] = [];
    const picture = [0xff, 0xd8, 0xff, 0xe0, 1, 2, 3];
    const host = new CoreHost(module, (command, h) => {
      if (command.type === 'storageRead') h.dispatch({ type: 'storageLoaded', key: command.key, value: null });
      // Encoded at once, inside the handler: the answer waits with its bytes.
      if (command.type === 'pictureEncode')
        h.dispatchBytes({ type: 'pictureEncoded', requestId: command.requestId, ok: true, contentType: 'image/jpeg' }, new Uint8Array(picture));
      if (command.type === 'blobPublish')
        published.push({ id: command.blob, type: command.contentType, bytes: [...(h.blobBytes(command.blob) ?? [])] });
    });
    host.dispatch(start);
    host.dispatch({ type: 'uploadAvatar', file: 'blob:shell:1', name: 'me.png', contentType: 'image/png', size: 10 });
    const [avatar] = host.getViewModel().looks.uploadedAvatars;
    expect(avatar?.name).toBe('me.png');
    expect(published).toEqual([{ id: avatar!.picture, type: 'image/jpeg', bytes: picture }]);
  });
});
