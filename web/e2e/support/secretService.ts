// A private D-Bus session with an unlocked GNOME keyring: the Secret Service the host's
// credential store talks to, as on a desktop, without touching the machine's own.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface SecretService {
  env: NodeJS.ProcessEnv;
  lookup(): string | null;
  stop(): void;
}

export function startSecretService(): SecretService {
  const runtime = mkdtempSync(join(tmpdir(), 'brivana-runtime-'));
  mkdirSync(join(runtime, 'keyrings'), { recursive: true });
  const base = { ...process.env, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: join(runtime, 'data') };
  const launched = execFileSync('dbus-launch', ['--sh-syntax'], { env: base, encoding: 'utf8' });
  const address = /DBUS_SESSION_BUS_ADDRESS='([^']+)'/.exec(launched)?.[1];
  const pid = Number(/DBUS_SESSION_BUS_PID=(\d+)/.exec(launched)?.[1]);
  if (!address || !pid) throw new Error(`dbus-launch said: ${launched}`);
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
    env,
    input: 'test-keyring-password',
    encoding: 'utf8',
  });
  if (keyring.status !== 0) throw new Error(`gnome-keyring-daemon failed: ${keyring.stderr}`);
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime },
    lookup: () => {
      const found = spawnSync('secret-tool', ['lookup', 'server', 'app.brivana.studio', 'user', 'backend-session'], {
        env,
        encoding: 'utf8',
      });
      return found.status === 0 && found.stdout ? found.stdout : null;
    },
    stop: () => {
      try {
        process.kill(pid);
      } catch {
        // already gone
      }
    },
  };
}
