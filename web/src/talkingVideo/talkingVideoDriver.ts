// The talking-video workspace's platform work: persona pictures, a reference video's length,
// the generate request with its pictures as data URLs, the Studio Preview render and clip
// downloads. Each answer goes back to the core as an event.
import type { CoreHost } from '../core/coreHost';
import { blobRegistry } from '../platform/blobRegistry';
import { saveFile } from '../platform/downloads';
import { loadPicture, readAsDataUrl } from '../platform/pictureLoader';
import type { CommandHandlers } from '../platform/commandHandlers';
import { renderPreview } from './previewRenderer';

// The video's length from its metadata; null when the browser cannot read it.
function videoSeconds(file: Blob): Promise<number | null> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    const video = document.createElement('video');
    const finish = (seconds: number | null) => {
      URL.revokeObjectURL(url);
      video.removeAttribute('src');
      resolve(seconds);
    };
    video.preload = 'metadata';
    video.muted = true;
    video.onloadedmetadata = () => finish(Number.isFinite(video.duration) ? video.duration : null);
    video.onerror = () => finish(null);
    video.src = url;
  });
}

// The JSON body with each named field's blob id replaced by that blob's data URL.
async function withDataUrls(body: string, blobFields: string[]): Promise<string | null> {
  const fields = JSON.parse(body) as Record<string, unknown>;
  for (const field of blobFields) {
    const blob = blobRegistry.get(String(fields[field]));
    if (!blob) return null;
    fields[field] = await readAsDataUrl(blob);
  }
  return JSON.stringify(fields);
}

// POSTs the JSON body with each blob field replaced by its data URL; answered as HttpResponse
// (status 0 when a blob is gone or the request never got an answer). `sent` runs once the body
// is complete and handed to the network.
export function postWithDataUrls(
  request: { requestId: string; url: string; headers: Record<string, string>; body: string; blobFields: string[] },
  host: CoreHost,
  sent?: () => void,
): void {
  const { requestId, url, headers, body, blobFields } = request;
  const answer = (status: number, text: string, networkError: boolean) =>
    host.dispatch({ type: 'httpResponse', requestId, status, body: text, networkError });
  void withDataUrls(body, blobFields)
    .then((full) => {
      if (full === null) return answer(0, '', true);
      const response = fetch(url, { method: 'POST', headers, body: full });
      sent?.();
      return response.then(
        async (response) => answer(response.status, await response.text(), false),
        () => answer(0, '', true),
      );
    })
    .catch(() => answer(0, '', true));
}

// The clip's first channel as Web Audio decodes it; null when it cannot.
async function decodeFirstChannel(audio: Blob | null): Promise<{ samples: Float32Array; sampleRate: number } | null> {
  if (!audio) return null;
  const context = new OfflineAudioContext(1, 1, 48000);
  try {
    const buffer = await context.decodeAudioData(await audio.arrayBuffer());
    return { samples: buffer.getChannelData(0), sampleRate: buffer.sampleRate };
  } catch {
    return null;
  }
}

async function clipFile(blob: string | null, url: string | null): Promise<Blob> {
  const held = blobRegistry.get(blob);
  if (held) return held;
  if (!url) throw new Error('the clip is no longer available');
  const response = await fetch(url);
  if (!response.ok) throw new Error(`the clip could not be fetched (${response.status})`);
  return response.blob();
}

export function talkingVideoDriver() {
  return {
    talkingVideoLoadPersona: ({ personaId, url }, host) => {
      void loadPicture(url).then(
        (picture) =>
          host.dispatch({ type: 'talkingVideoPersonaLoaded', personaId, blob: picture ? blobRegistry.register(picture) : null }),
        () => host.dispatch({ type: 'talkingVideoPersonaLoaded', personaId, blob: null }),
      );
    },
    talkingVideoProbeReference: ({ blob }, host) => {
      const file = blobRegistry.get(blob);
      void (file ? videoSeconds(file) : Promise.resolve(null)).then((durationSec) =>
        host.dispatch({ type: 'talkingVideoReferenceProbed', blob, durationSec }),
      );
    },
    // No time-out and no retry: the backend holds the request open until the clip is made.
    talkingVideoSubmit: (request, host) =>
      postWithDataUrls(request, host, () => host.dispatch({ type: 'talkingVideoSubmitted', requestId: request.requestId })),
    talkingVideoDecodeSpeech: ({ jobId, audio }, host) => {
      const failed = () => host.dispatch({ type: 'talkingVideoSpeechDecoded', jobId, ok: false, sampleRate: 0 });
      void decodeFirstChannel(blobRegistry.get(audio)).then((decoded) => {
        if (!decoded) return failed();
        host.dispatchBytes(
          { type: 'talkingVideoSpeechDecoded', jobId, ok: true, sampleRate: decoded.sampleRate },
          new Uint8Array(decoded.samples.buffer, decoded.samples.byteOffset, decoded.samples.byteLength),
        );
      }, failed);
    },
    talkingVideoRenderPreview: ({ jobId, portrait, audio, plan }, host) => {
      const report = (renderedMs: number) => host.dispatch({ type: 'talkingVideoPreviewProgress', jobId, renderedMs });
      void renderPreview(blobRegistry.get(portrait), blobRegistry.get(audio), plan, report)
        .catch(() => ({ ok: false as const, failure: 'recorder' as const }))
        .then((result) =>
          host.dispatch(
            result.ok
              ? { type: 'talkingVideoPreviewRendered', jobId, blob: blobRegistry.register(result.blob), failure: null }
              : { type: 'talkingVideoPreviewRendered', jobId, blob: null, failure: result.failure },
          ),
        );
    },
    talkingVideoSaveClip: ({ downloadId, blob, url, fileName }, host) => {
      const finished = (ok: boolean, reason: string) => host.dispatch({ type: 'talkingVideoClipSaved', downloadId, ok, reason });
      clipFile(blob, url)
        .then((file) => saveFile(file, fileName, 3000))
        .then(
          ({ ok, reason }) => finished(ok, reason),
          (error: unknown) => finished(false, error instanceof Error ? error.message : ''),
        );
    },
  } satisfies CommandHandlers;
}
