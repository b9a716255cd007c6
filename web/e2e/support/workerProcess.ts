// The reference GPU worker, started for a test on a port of its own.
import { spawn, type ChildProcess } from 'node:child_process';

export function workerExecutable(): string {
  return process.env.BRIVANA_WORKER_EXE ?? new URL('../../../build/native/worker/brivana-worker', import.meta.url).pathname;
}

export interface RunningWorker {
  url: string;
  process: ChildProcess;
  health(): Promise<Record<string, unknown>>;
  stop(signal?: NodeJS.Signals): Promise<void>;
}

export async function startWorker(args: string[] = []): Promise<RunningWorker> {
  const child = spawn(workerExecutable(), ['--port', '0', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`worker did not start:\n${output}`)), 20_000);
    child.stderr!.on('data', (chunk) => {
      output += String(chunk);
      const match = /listening on (http:\/\/[^\s]+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]!);
      }
    });
    child.once('exit', (code) => reject(new Error(`worker exited (${code}):\n${output}`)));
  });
  return {
    url,
    process: child,
    health: async () => (await fetch(`${url}/health`)).json() as Promise<Record<string, unknown>>,
    stop: (signal = 'SIGTERM') =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill(signal);
      }),
  };
}
