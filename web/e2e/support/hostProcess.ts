// Starts the real desktop host with a private data folder and its debugging port on loopback.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CdpSession, listTargets } from './cdp';
import { screenshotDir } from './studioPage';

export function hostExecutable(): string {
  const exe = process.env.BRIVANA_HOST_EXE;
  if (!exe) throw new Error('BRIVANA_HOST_EXE is not set (ctest sets it)');
  return exe;
}

export async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export interface RunningHost {
  process: ChildProcess;
  page: CdpSession;
  port: number;
  output: () => string;
  stop: () => Promise<number | null>;
}

export async function startHost(dataHome: string, env: NodeJS.ProcessEnv = {}): Promise<RunningHost> {
  const port = await freePort();
  let output = '';
  const child = spawn(hostExecutable(), [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout?.on('data', (d) => (output += String(d)));
  child.stderr?.on('data', (d) => (output += String(d)));
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));

  const deadline = Date.now() + 30_000;
  let page: CdpSession | undefined;
  while (!page) {
    if (child.exitCode !== null) throw new Error(`host exited early (${child.exitCode}):\n${output}`);
    try {
      const target = (await listTargets(port)).find((t) => t.type === 'page');
      if (target) page = await CdpSession.open(target.webSocketDebuggerUrl);
    } catch {
      // not listening yet
    }
    if (!page) {
      if (Date.now() > deadline) throw new Error(`no debugging target:\n${output}`);
      await new Promise((r) => setTimeout(r, 250));
    }
  }
  await page.waitFor('document.querySelector("#root [data-studio-app][data-settings-loaded=true]")');
  const session = page;
  return {
    process: child,
    page: session,
    port,
    output: () => output,
    stop: async () => {
      session.close();
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}

// The web engine's fake camera and microphone, granted without asking; the microphone plays
// `microphoneWav` in a loop instead of its beep when given.
export function fakeMedia(microphoneWav?: string): NodeJS.ProcessEnv {
  const flags = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
  if (microphoneWav) flags.push(`--use-file-for-fake-audio-capture=${microphoneWav}`);
  return { QTWEBENGINE_CHROMIUM_FLAGS: flags.join(' ') };
}

// A host whose home is a fresh folder (settings, key store, the standard downloads folder), so
// the user's own is never touched; its data folder is inside it.
export async function startHostAtHome(env: NodeJS.ProcessEnv = {}): Promise<RunningHost & { home: string }> {
  const home = mkdtempSync(join(tmpdir(), 'brivana-home-'));
  const host = await startHost(join(home, 'data'), { HOME: home, XDG_CONFIG_HOME: join(home, '.config'), ...env });
  return { ...host, home };
}

// A window manager enforces the size hints a window declares, as on a desktop.
export function startWindowManager(): ChildProcess | undefined {
  try {
    execFileSync('which', ['openbox']);
  } catch {
    return undefined;
  }
  return spawn('openbox', [], { stdio: 'ignore' });
}

export function xdotool(...args: string[]): string {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

// The window's page as a PNG in the screenshots folder.
export async function saveScreenshot(host: RunningHost, name: string): Promise<void> {
  const { data } = await host.page.send<{ data: string }>('Page.captureScreenshot', { format: 'png' });
  writeFileSync(join(screenshotDir, name), Buffer.from(data, 'base64'));
}

// Puts the files into the page's file input at `selector`, as its file dialog would.
export async function chooseFiles(host: RunningHost, selector: string, files: string[]): Promise<void> {
  await host.page.waitFor(`document.querySelector(${JSON.stringify(selector)})`);
  const { root } = await host.page.send<{ root: { nodeId: number } }>('DOM.getDocument', {});
  const { nodeId } = await host.page.send<{ nodeId: number }>('DOM.querySelector', { nodeId: root.nodeId, selector });
  await host.page.send('DOM.setFileInputFiles', { nodeId, files });
}
