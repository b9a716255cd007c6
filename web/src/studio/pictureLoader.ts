// The one way engines get a picture: any avatar source (a data URL, a path or absolute URL on
// the studio's origin or elsewhere, or a picture file) becomes a data URL. The host's web
// engine cannot fetch() from the studio's own scheme, so addresses are read with XHR.
function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('cannot read picture'));
    reader.readAsDataURL(file);
  });
}

function get(url: string): Promise<Blob> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', url);
    request.responseType = 'blob';
    request.onload = () =>
      request.status >= 200 && request.status < 300
        ? resolve(request.response as Blob)
        : reject(new Error(`cannot load picture ${url} (${request.status})`));
    request.onerror = () => reject(new Error(`cannot load picture ${url}`));
    request.send();
  });
}

// Rejects when the source is not a picture, e.g. a path the studio does not hold (its host
// answers those with the entry page).
export async function loadPicture(source: string | Blob): Promise<string> {
  if (typeof source === 'string' && source.startsWith('data:')) {
    if (source.startsWith('data:image/')) return source;
    throw new Error('not a picture: a data URL of another type');
  }
  const file = typeof source === 'string' ? await get(source) : source;
  if (!file.type.startsWith('image/')) throw new Error(`not a picture: ${file.type || 'no type'}`);
  return readAsDataUrl(file);
}
