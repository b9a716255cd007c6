// The one way the studio saves a file: a temporary object URL and a download link. In the
// desktop host the host writes the file and says how that went (object "brivanaDownloads",
// keyed by the URL); a plain browser has taken the file once the link is followed.
import { hostObject } from './hostChannel';

export interface DownloadOutcome {
  ok: boolean;
  reason: string; // the platform's, "" when it gave none
}

interface DownloadBridge {
  finished: { connect(callback: (url: string, ok: boolean, reason: string) => void): void };
}

let bridge: Promise<DownloadBridge | null> | null = null;
const waiting = new Map<string, (outcome: DownloadOutcome) => void>();

function downloadBridge(): Promise<DownloadBridge | null> {
  bridge ??= hostObject<DownloadBridge>('brivanaDownloads').then((b) => {
    b?.finished.connect((url, ok, reason) => {
      waiting.get(url)?.({ ok, reason });
      waiting.delete(url);
    });
    return b;
  });
  return bridge;
}

function followLink(url: string, fileName: string): void {
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// Offers the file for download; the URL is released once the download has it and
// `revokeAfterMs` has passed.
export async function saveFile(file: Blob, fileName: string, revokeAfterMs: number): Promise<DownloadOutcome> {
  const host = await downloadBridge();
  const url = URL.createObjectURL(file);
  const released = new Promise((resolve) => setTimeout(resolve, revokeAfterMs));
  const outcome = host
    ? new Promise<DownloadOutcome>((resolve) => waiting.set(url, resolve))
    : Promise.resolve({ ok: true, reason: '' });
  followLink(url, fileName);
  void Promise.all([outcome, released]).then(() => URL.revokeObjectURL(url));
  return outcome;
}
