// The reference GPU worker, started for a test on a port of its own with an access token of its
// own, which a backend hands out beside its address.
import { randomBytes } from 'node:crypto';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startListening, type ListeningProcess } from './listeningProcess';

export function workerExecutable(): string {
  return process.env.BRIVANA_WORKER_EXE ?? new URL('../../../build/native/worker/brivana-worker', import.meta.url).pathname;
}

export interface RunningWorker extends ListeningProcess {
  token: string;
  // The header every request to it needs.
  authorization: { Authorization: string };
  health(): Promise<Record<string, unknown>>;
}

export async function startWorker(args: string[] = []): Promise<RunningWorker> {
  const token = randomBytes(32).toString('hex');
  const tokenFile = join(mkdtempSync(join(tmpdir(), 'brivana-worker-')), 'token');
  writeFileSync(tokenFile, `${token}\n`, { mode: 0o600 });
  const worker = await startListening(workerExecutable(), ['--port', '0', '--token-file', tokenFile, ...args], 'worker');
  const authorization = { Authorization: `Bearer ${token}` };
  return {
    ...worker,
    token,
    authorization,
    health: async () => (await fetch(`${worker.url}/health`, { headers: authorization })).json() as Promise<Record<string, unknown>>,
  };
}
