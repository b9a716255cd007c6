// The core's blobs reach the shell once, by id, through the real wasm module; sample blocks go
// in as typed arrays.
import { beforeAll, describe, expect, it } from 'vitest';
import { CoreHost, loadStudioCore } from '../core/coreHost';
import type { Command } from '../core/protocol';
import type { StudioCoreModule } from '../core/wasmModule';
import { blobDriver, blobRegistry } from './blobRegistry';
import { loadPicture } from './pictureLoader';

let module: StudioCoreModule;
beforeAll(async () => {
  module = await loadStudioCore();
});

const avatarsKey = 'brivana.uploaded_avatars.v1';
const stored = (...urls: string[]) => JSON.stringify(urls.map((dataUrl, i) => ({ id: `av-${i}`, name: `${i}.png`, dataUrl })));

function studio() {
  const commands: Command[] = [];
  const blobs = blobDriver();
  const host = new CoreHost(module, (command, h) => {
    commands.push(command);
    if (command.type === 'blobPublish') blobs.blobPublish(command, h);
    if (command.type === 'blobRelease') blobs.blobRelease(command);
  });
  const load = (value: string | null) => host.dispatch({ type: 'storageLoaded', key: avatarsKey, value });
  return { host, commands, load };
}

const bytes = async (blob: Blob | null) => (blob ? [...new Uint8Array(await blob.arrayBuffer())] : null);

describe('blob registry', () => {
  it('holds each stored avatar picture under the id the core gave it, until the core releases it', async () => {
    const { commands, load } = studio();
    load(stored('data:image/png;base64,AQID', 'data:image/webp;base64,BAU='));
    const published = commands.flatMap((c) => (c.type === 'blobPublish' ? [c] : []));
    expect(published.map((c) => c.contentType)).toEqual(['image/png', 'image/webp']);
    const [png, webp] = published.map((c) => blobRegistry.get(c.blob));
    expect(png?.type).toBe('image/png');
    expect(await bytes(png!)).toEqual([1, 2, 3]);
    expect(await bytes(webp!)).toEqual([4, 5]);
    // Engines load the picture by its id, without a request.
    expect(await bytes(await loadPicture(published[0]!.blob))).toEqual([1, 2, 3]);

    load(null);
    for (const { blob } of published) expect(blobRegistry.get(blob)).toBeNull();
    expect(commands.filter((c) => c.type === 'blobRelease')).toHaveLength(2);
  });

  it('gives a shell blob its own id and an object URL that lasts until release', () => {
    const id = blobRegistry.register(new Blob(['x'], { type: 'image/png' }));
    expect(id).toMatch(/^blob:shell:\d+$/);
    const url = blobRegistry.objectUrl(id);
    expect(url).toMatch(/^blob:/);
    expect(blobRegistry.objectUrl(id)).toBe(url);
    blobRegistry.release(id);
    expect(blobRegistry.get(id)).toBeNull();
    expect(blobRegistry.objectUrl(id)).toBeNull();
  });

  it('sample blocks reach the core as typed arrays, checked against their kind', () => {
    const { host, commands } = studio();
    const cases: [string, Parameters<CoreHost['dispatchSamples']>, string | null][] = [
      // Phrase capture consumes phrase audio (and ignores it while it is not capturing).
      ['phrase audio', [{ kind: 'phraseAudio', sampleRate: 48000 }, new Float32Array(2048)], null],
      ['pcm16', [{ kind: 'avatarPcm16', sampleRate: 16000 }, new Int16Array(320)], 'sample block without a consumer: avatarPcm16'],
      ['pcm16 again', [{ kind: 'avatarPcm16', sampleRate: 16000 }, new Int16Array(320)], null],
      ['pcm16 as phrase audio', [{ kind: 'phraseAudio', sampleRate: 48000 }, new Int16Array(8)], "sample block of another kind's samples: phraseAudio"],
      ['floats as pcm16', [{ kind: 'avatarPcm16', sampleRate: 16000 }, new Float32Array(8)], "sample block of another kind's samples: avatarPcm16"],
      ['bad rate', [{ kind: 'phraseAudio', sampleRate: 0 }, new Float32Array(8)], 'bad sample block info: field sampleRate'],
    ];
    for (const [name, args, message] of cases) {
      commands.length = 0;
      host.dispatchSamples(...args);
      expect(commands, name).toHaveLength(message ? 1 : 0);
      if (!message) continue;
      expect(commands[0], name).toMatchObject({ type: 'log' });
      expect((commands[0] as { message: string }).message, name).toContain(message);
    }
  });
});
