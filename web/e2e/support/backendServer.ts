// The reference backend, started for a test with its own data folder and configuration.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startListening, type ListeningProcess } from './listeningProcess';

export function serverExecutable(): string {
  return process.env.BRIVANA_SERVER_EXE ?? new URL('../../../build/native/server/brivana-server', import.meta.url).pathname;
}

export type RunningBackend = ListeningProcess;

export async function startBackend(config: Record<string, unknown> = {}): Promise<RunningBackend> {
  const dir = mkdtempSync(join(tmpdir(), 'brivana-backend-'));
  const configFile = join(dir, 'config.json');
  writeFileSync(configFile, JSON.stringify(config), { mode: 0o600 });
  return startListening(serverExecutable(), ['--port', '0', '--data', join(dir, 'data'), '--config', configFile], 'backend');
}
