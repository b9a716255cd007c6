// Starting the programs the benchmarks talk to: each prints "listening on http://…" once ready.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Starts `exe` and resolves with its address and a `stop` that ends it.
export function startListening(exe, args) {
  const child = spawn(exe, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  return new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      output += String(chunk);
      const found = /listening on (http:\/\/\S+)/.exec(output);
      if (found) resolve({ url: found[1], stop: () => child.kill('SIGTERM') });
    });
    child.once('exit', (code) => reject(new Error(`${exe} exited (${code}): ${output}`)));
  });
}

// The reference backend with its own data folder and this configuration.
export function startBackend(serverExe, config = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'brivana-bench-backend-'));
  writeFileSync(join(dir, 'config.json'), JSON.stringify(config), { mode: 0o600 });
  return startListening(serverExe, ['--port', '0', '--data', join(dir, 'data'), '--config', join(dir, 'config.json')]);
}

// A fresh account on that backend.
export async function signUp(backendUrl, email, password) {
  const answer = await fetch(`${backendUrl}/api/auth/sign-up`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  if (!answer.ok) throw new Error(`sign-up: ${answer.status}`);
}
