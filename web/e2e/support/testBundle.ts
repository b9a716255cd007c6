// Vitest's global set-up for the browser suites: the test bundle (the vendor kits pointable at
// loopback fakes, LiveKit replaced by its double) is built when it is missing or older than
// anything it is made from.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const web = new URL('../../', import.meta.url).pathname;

function newestChange(path: string): number {
  if (!existsSync(path)) return 0;
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return readdirSync(path).reduce((newest, name) => Math.max(newest, newestChange(join(path, name))), stat.mtimeMs);
}

export default function buildTestBundle(): void {
  const built = join(web, 'dist-e2e', 'index.html');
  const sources = ['src', 'e2e/doubles', 'index.html', 'vite.config.ts', 'package-lock.json', '../assets'];
  const newest = Math.max(...sources.map((s) => newestChange(join(web, s))));
  if (existsSync(built) && statSync(built).mtimeMs >= newest) return;
  execFileSync('npx', ['vite', 'build', '--mode', 'e2e', '--logLevel', 'warn'], { cwd: web, stdio: 'inherit' });
}
