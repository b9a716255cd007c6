// MediaRecorder on the live output, the chunk list, and the file download.
import fixWebmDuration from 'fix-webm-duration';
import type { CommandHandlers } from './platformCommands';
import { mediaRegistry, stageElements } from './mediaRegistry';

export function downloadUrl(url: string, fileName: string): void {
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

export function recorderDriver() {
  let recorder: MediaRecorder | null = null;
  let chunks: Blob[] = [];
  // MediaRecorder writes WebM without a duration, so players cannot show its length or seek;
  // the saved file gets the duration the recorder ran for.
  let startedAt = 0;
  let durationMs = 0;
  return {
    recorderStart: ({ streamId, mimeType, timesliceMs }, host) => {
      const stream = mediaRegistry.get(streamId);
      try {
        if (!stream) throw new Error('no stream');
        const next = new MediaRecorder(stream, { mimeType });
        chunks = [];
        next.ondataavailable = (event) => {
          if (event.data.size > 0) chunks.push(event.data);
        };
        next.onstop = () => {
          if (recorder === next) recorder = null;
          durationMs = performance.now() - startedAt;
          host.dispatch({ type: 'recorderStopped' });
        };
        next.start(timesliceMs);
        startedAt = performance.now();
        recorder = next;
      } catch {
        host.dispatch({ type: 'recorderFailed' });
        return;
      }
      host.dispatch({ type: 'recorderStarted' });
    },
    recorderStop: () => {
      try {
        if (recorder && recorder.state !== 'inactive') recorder.stop();
      } catch {
        // a recorder that cannot stop has nothing more to give
      }
    },
    recordingSave: ({ fileName, contentType, revokeAfterMs }) => {
      const recorded = new Blob(chunks, { type: contentType });
      chunks = [];
      const save = (file: Blob) => {
        const url = URL.createObjectURL(file);
        downloadUrl(url, fileName);
        setTimeout(() => URL.revokeObjectURL(url), revokeAfterMs);
      };
      fixWebmDuration(recorded, durationMs, { logger: false }).then(save, () => save(recorded));
    },
  } satisfies CommandHandlers;
}

export function snapshotDriver() {
  return {
    snapshotSave: ({ fileName, mirror }, host) => {
      const video = stageElements.aiVideo;
      if (!video || video.videoWidth === 0) {
        host.dispatch({ type: 'snapshotResult', saved: false });
        return;
      }
      const canvas = document.createElement('canvas');
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const ctx = canvas.getContext('2d');
      if (!ctx) {
        host.dispatch({ type: 'snapshotResult', saved: false });
        return;
      }
      if (mirror) {
        ctx.translate(canvas.width, 0);
        ctx.scale(-1, 1);
      }
      ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
      downloadUrl(canvas.toDataURL('image/png'), fileName);
      host.dispatch({ type: 'snapshotResult', saved: true });
    },
  } satisfies CommandHandlers;
}
