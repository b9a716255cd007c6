// The reference GPU worker, started for a test on a port of its own.
import { startListening, type ListeningProcess } from './listeningProcess';

export function workerExecutable(): string {
  return process.env.BRIVANA_WORKER_EXE ?? new URL('../../../build/native/worker/brivana-worker', import.meta.url).pathname;
}

export interface RunningWorker extends ListeningProcess {
  health(): Promise<Record<string, unknown>>;
}

export async function startWorker(args: string[] = []): Promise<RunningWorker> {
  const worker = await startListening(workerExecutable(), ['--port', '0', ...args], 'worker');
  return { ...worker, health: async () => (await fetch(`${worker.url}/health`)).json() as Promise<Record<string, unknown>> };
}
