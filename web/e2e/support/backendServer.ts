// The reference backend, started for a test with its own data folder and configuration.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function serverExecutable(): string {
  return process.env.BRIVANA_SERVER_EXE ?? new URL('../../../build/native/server/brivana-server', import.meta.url).pathname;
}

export interface RunningBackend {
  url: string;
  process: ChildProcess;
  stop(): Promise<void>;
}

export async function startBackend(config: Record<string, unknown> = {}): Promise<RunningBackend> {
  const dir = mkdtempSync(join(tmpdir(), 'brivana-backend-'));
  const configFile = join(dir, 'config.json');
  writeFileSync(configFile, JSON.stringify(config), { mode: 0o600 });
  const child = spawn(serverExecutable(), ['--port', '0', '--data', join(dir, 'data'), '--config', configFile], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let output = '';
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`backend did not start:\n${output}`)), 20_000);
    child.stderr!.on('data', (chunk) => {
      output += String(chunk);
      const match = /listening on (http:\/\/[^\s]+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]!);
      }
    });
    child.once('exit', (code) => reject(new Error(`backend exited (${code}):\n${output}`)));
  });
  return {
    url,
    process: child,
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}
