// MediaRecorder on the live output and the snapshot of its frame. Each recording owns its
// recorder, chunks and duration, named by the core's recording id, so a take that is still
// finishing never shares anything with the next one.
import fixWebmDuration from 'fix-webm-duration';
import type { CoreHost } from '../core/coreHost';
import type { CommandHandlers } from './commandHandlers';
import { mediaRegistry, stageElements } from './mediaRegistry';
import { saveFile } from './downloads';

interface Take {
  recorder: MediaRecorder;
  chunks: Blob[];
  startedAt: number;
  // MediaRecorder writes WebM without a duration, so players cannot show its length or seek;
  // the saved file gets the duration the recorder ran for.
  durationMs: number;
}

function report(host: CoreHost, downloadId: string, saving: Promise<{ ok: boolean; reason: string }>): void {
  saving.then(
    ({ ok, reason }) => host.dispatch({ type: 'downloadFinished', downloadId, ok, reason }),
    (error: unknown) =>
      host.dispatch({ type: 'downloadFinished', downloadId, ok: false, reason: error instanceof Error ? error.message : '' }),
  );
}

export function recorderDriver() {
  const takes = new Map<string, Take>();
  return {
    recorderStart: ({ recordingId, streamId, mimeType, timesliceMs }, host) => {
      const stream = mediaRegistry.take(streamId);
      try {
        if (!stream) throw new Error('no stream');
        const recorder = new MediaRecorder(stream, { mimeType });
        const take: Take = { recorder, chunks: [], startedAt: 0, durationMs: 0 };
        recorder.ondataavailable = (event) => {
          if (event.data.size > 0) take.chunks.push(event.data);
        };
        recorder.onstop = () => {
          take.durationMs = performance.now() - take.startedAt;
          host.dispatch({ type: 'recorderStopped', recordingId });
        };
        recorder.start(timesliceMs);
        take.startedAt = performance.now();
        takes.set(recordingId, take);
      } catch {
        host.dispatch({ type: 'recorderFailed', recordingId });
        return;
      }
      host.dispatch({ type: 'recorderStarted', recordingId });
    },
    recorderStop: ({ recordingId }) => {
      const recorder = takes.get(recordingId)?.recorder;
      try {
        if (recorder && recorder.state !== 'inactive') recorder.stop();
      } catch {
        // a recorder that cannot stop has nothing more to give
      }
    },
    recordingSave: ({ recordingId, downloadId, fileName, contentType, revokeAfterMs }, host) => {
      const take = takes.get(recordingId);
      takes.delete(recordingId);
      const recorded = new Blob(take?.chunks ?? [], { type: contentType });
      const withDuration = fixWebmDuration(recorded, take?.durationMs ?? 0, { logger: false }).catch(() => recorded);
      report(host, downloadId, withDuration.then((file) => saveFile(file, fileName, revokeAfterMs)));
    },
  } satisfies CommandHandlers;
}

export function snapshotDriver() {
  return {
    snapshotSave: ({ downloadId, fileName, mirror, revokeAfterMs }, host) => {
      const output = stageElements.aiOutput;
      const [width, height] =
        output instanceof HTMLVideoElement ? [output.videoWidth, output.videoHeight] : [output?.width ?? 0, output?.height ?? 0];
      const canvas = document.createElement('canvas');
      const ctx = output && width > 0 ? canvas.getContext('2d') : null;
      if (!output || !ctx) {
        host.dispatch({ type: 'snapshotResult', downloadId, taken: false });
        return;
      }
      canvas.width = width;
      canvas.height = height;
      if (mirror) {
        ctx.translate(canvas.width, 0);
        ctx.scale(-1, 1);
      }
      ctx.drawImage(output, 0, 0, canvas.width, canvas.height);
      host.dispatch({ type: 'snapshotResult', downloadId, taken: true });
      const encoded = new Promise<Blob>((resolve, reject) =>
        canvas.toBlob((png) => (png ? resolve(png) : reject(new Error(''))), 'image/png'),
      );
      report(host, downloadId, encoded.then((png) => saveFile(png, fileName, revokeAfterMs)));
    },
  } satisfies CommandHandlers;
}
