// Bulk data by id, beside mediaRegistry: pictures, clips and frames the shell holds, named to the
// core by BlobId and never carried in messages. A blob is named by whoever made it: the core's
// own ("blob:core:N") arrive through blobPublish, the shell's get "blob:shell:N" here. Either
// kind stays until the core's blobRelease, since only the core knows when nothing refers to it.
import type { BlobId } from '../core/protocol';
import type { CommandHandlers } from './commandHandlers';

const blobs = new Map<BlobId, Blob>();
const objectUrls = new Map<BlobId, string>();
let nextId = 1;

export const blobRegistry = {
  // A blob the shell made, to name in an event.
  register(blob: Blob): BlobId {
    const id = `blob:shell:${nextId++}`;
    blobs.set(id, blob);
    return id;
  },
  // A blob under the id the core gave it.
  adopt(id: BlobId, blob: Blob): void {
    blobRegistry.release(id);
    blobs.set(id, blob);
  },
  get(id: BlobId | null | undefined): Blob | null {
    return id ? (blobs.get(id) ?? null) : null;
  },
  // An address for elements that load by URL (an <img>), made once and revoked on release.
  objectUrl(id: BlobId): string | null {
    const blob = blobs.get(id);
    if (!blob) return null;
    let url = objectUrls.get(id);
    if (!url) {
      url = URL.createObjectURL(blob);
      objectUrls.set(id, url);
    }
    return url;
  },
  release(id: BlobId): void {
    const url = objectUrls.get(id);
    if (url) URL.revokeObjectURL(url);
    objectUrls.delete(id);
    blobs.delete(id);
  },
};

// Closing the studio frees every address made for an element (clips can be large).
if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', () => {
    for (const url of objectUrls.values()) URL.revokeObjectURL(url);
    objectUrls.clear();
  });
}

export function blobDriver() {
  return {
    // The bytes are a view of the core's memory, good only now: the Blob copies them.
    blobPublish: ({ blob, contentType }, host) => {
      const bytes = host.blobBytes(blob);
      if (bytes) blobRegistry.adopt(blob, new Blob([bytes], { type: contentType }));
    },
    blobRelease: ({ blob }) => blobRegistry.release(blob),
  } satisfies CommandHandlers;
}
