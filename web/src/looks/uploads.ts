// A chosen or dropped file becomes a blob of blobRegistry, named to the core by id; the core
// decides whether it is a picture worth keeping and releases it when not.
import type { BlobId } from '../core/protocol';
import { blobRegistry } from '../platform/blobRegistry';

export interface RegisteredFile {
  file: BlobId;
  name: string;
  contentType: string;
  size: number;
}

export function registerFile(file: File): RegisteredFile {
  return { file: blobRegistry.register(file), name: file.name, contentType: file.type, size: file.size };
}

// The files of a drop that are pictures, as the library takes them.
export function droppedPictures(files: FileList | null): File[] {
  return Array.from(files ?? []).filter((f) => f.type.startsWith('image/'));
}
