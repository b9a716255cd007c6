// The one way engines get the avatar picture: any source (a picture file, a blob id of
// blobRegistry, a data URL, a path or absolute URL on the studio's origin or elsewhere) becomes
// a picture file or a data URL.
// The host's web engine cannot fetch() from the studio's own scheme, so addresses are read
// with XHR, which it can.
import type { BlobId } from '../core/protocol';
import { blobRegistry } from './blobRegistry';
export type PictureSource = Blob | BlobId | string | null | undefined;

function get(url: string): Promise<Blob | null> {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open('GET', url);
    request.responseType = 'blob';
    request.onload = () => resolve(request.status >= 200 && request.status < 300 ? (request.response as Blob) : null);
    request.onerror = () => resolve(null);
    request.send();
  });
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('the picture could not be read'));
    reader.readAsDataURL(file);
  });
}

// The picture itself, or null when there is none: no source, a failed or refused request, or
// an answer that is no picture (the host answers a path it does not hold with the entry page).
export async function loadPicture(source: PictureSource): Promise<Blob | null> {
  if (!source) return null;
  const file = typeof source === 'string' ? (blobRegistry.get(source) ?? (await get(source))) : source;
  return file && file.type.startsWith('image/') ? file : null;
}

// A data URL of the picture, or null as for loadPicture; a data URL of a picture is kept as it
// is. Rejects only when a picture file cannot be read.
export async function portraitToDataUrl(source: PictureSource): Promise<string | null> {
  if (typeof source === 'string' && source.startsWith('data:image/')) return source;
  const file = await loadPicture(source);
  return file ? readAsDataUrl(file) : null;
}
