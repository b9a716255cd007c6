// Draws an uploaded picture no larger than the core asks and encodes it, so the library's stored
// copy stays small; the bytes go back to the core beside its answer, never as text.
import type { CoreHost } from '../core/coreHost';
import type { CommandOf } from '../core/protocol';
import { blobRegistry } from '../platform/blobRegistry';
import type { CommandHandlers } from '../platform/commandHandlers';

// The size a picture of width × height is drawn at: its long side at most maxSide, never enlarged.
export function fittedSize(width: number, height: number, maxSide: number): { width: number; height: number } {
  const scale = Math.min(1, maxSide / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export async function encodePicture(
  file: Blob,
  { maxSide, contentType, quality }: Pick<CommandOf<'pictureEncode'>, 'maxSide' | 'contentType' | 'quality'>,
): Promise<Blob | null> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    return null; // not a picture the platform can draw
  }
  const { width, height } = fittedSize(bitmap.width, bitmap.height, maxSide);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  // JPEG has no transparency: transparent pixels would turn black without a backdrop.
  if (contentType === 'image/jpeg') {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, width, height);
  }
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(bitmap, 0, 0, width, height);
  bitmap.close();
  return new Promise((resolve) => canvas.toBlob(resolve, contentType, quality));
}

async function answer(command: CommandOf<'pictureEncode'>, host: CoreHost): Promise<void> {
  const file = blobRegistry.get(command.file);
  const encoded = file ? await encodePicture(file, command) : null;
  if (!encoded) {
    host.dispatch({ type: 'pictureEncoded', requestId: command.requestId, ok: false, contentType: '' });
    return;
  }
  const bytes = new Uint8Array(await encoded.arrayBuffer());
  host.dispatchBytes({ type: 'pictureEncoded', requestId: command.requestId, ok: true, contentType: encoded.type }, bytes);
}

export function pictureEncoderDriver() {
  return {
    pictureEncode: (command, host) => void answer(command, host),
  } satisfies CommandHandlers;
}
