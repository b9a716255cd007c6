// Stored avatar pictures reach the page once, as blobs named by the core, and load from there.
import { describe, expect, it } from 'vitest';
import { studioSuite } from './support/studioPage';

const suite = studioSuite();

// A 3×2 red PNG.
const PICTURE = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4r6AAQQxwFgBQEgd7WfIEYAAAAABJRU5ErkJggg==';

describe('uploaded avatar pictures as blobs', () => {
  it('a stored picture is a blob of the page that engines and the demo painter load by id', async () => {
    const studio = await suite.open({
      initScript: () => {
        localStorage.setItem(
          'brivana.uploaded_avatars.v1',
          JSON.stringify([
            {
              id: 'av-1',
              name: 'red.png',
              dataUrl:
                'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAEElEQVR4nGP4r6AAQQxwFgBQEgd7WfIEYAAAAABJRU5ErkJggg==',
              voiceGender: 'female',
              cartesiaVoiceId: '',
              elevenVoiceId: '',
              voiceLabel: 'Ciara',
              voiceRegion: 'IE',
            },
          ]),
        );
      },
    });
    const loaded = await studio.page.evaluate(async () => {
      // The core's first blob: the only picture it has taken.
      const id = 'blob:core:1';
      const { blobRegistry, portraitToDataUrl } = window.brivana!;
      const blob = blobRegistry.get(id);
      const url = blobRegistry.objectUrl(id);
      const size = await new Promise<string>((resolve) => {
        const img = new Image();
        img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
        img.onerror = () => resolve('not a picture');
        img.src = url ?? '';
      });
      return { type: blob?.type, size, dataUrl: await portraitToDataUrl(id), stored: localStorage.getItem('brivana.uploaded_avatars.v1') };
    });
    expect(loaded.type).toBe('image/png');
    expect(loaded.size).toBe('3x2');
    expect(loaded.dataUrl).toBe(PICTURE);
    // Loading leaves the stored list as it was.
    expect(JSON.parse(loaded.stored ?? '[]')[0].dataUrl).toBe(PICTURE);
    expect(studio.errors).toEqual([]);
    await studio.context.close();
  });
});
