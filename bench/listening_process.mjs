// What the benchmarks talk to: the programs they start (each prints "listening on http://…" once
// ready) and the web bundle they load.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

// Starts `exe` and resolves with its address, its process id and a `stop` that ends it.
export function startListening(exe, args) {
  const child = spawn(exe, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  return new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      output += String(chunk);
      const found = /listening on (http:\/\/\S+)/.exec(output);
      if (found) resolve({ url: found[1], pid: child.pid, stop: () => child.kill('SIGTERM') });
    });
    child.once('exit', (code) => reject(new Error(`${exe} exited (${code}): ${output}`)));
  });
}

// The reference worker with an access token of its own; resolves with its address, `stop` and the
// token, which a backend hands out as "gpuWorkerToken".
export async function startWorker(workerExe, args = []) {
  const token = randomBytes(32).toString('hex');
  const tokenFile = join(mkdtempSync(join(tmpdir(), 'brivana-bench-worker-')), 'token');
  writeFileSync(tokenFile, token, { mode: 0o600 });
  return { ...(await startListening(workerExe, ['--port', '0', '--token-file', tokenFile, ...args])), token };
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

// A web bundle (web/dist, or the test bundle) served from loopback as the studio's own origin
// serves it: each file by its path, the entry page for any other; `pages` adds pages of the
// benchmark's own by path. Resolves with its address (ending in "/") and a `close`.
export function serveBundle(dist, pages = {}) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.jpg': 'image/jpeg', '.png': 'image/png' };
  const site = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (pages[path] !== undefined)
      return res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'text/html' }).end(pages[path]);
    for (const candidate of [path, '/index.html']) {
      if (candidate.includes('..')) continue;
      try {
        const body = await readFile(join(dist, candidate));
        return res.writeHead(200, { 'Content-Type': types[extname(candidate)] ?? 'application/octet-stream' }).end(body);
      } catch {
        // the next candidate
      }
    }
    res.writeHead(404).end();
  });
  return new Promise((resolve) =>
    site.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${site.address().port}/`, close: () => site.close() })),
  );
}
