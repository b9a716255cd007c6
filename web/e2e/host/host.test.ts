import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { saveScreenshot, startHost, startWindowManager, xdotool, type RunningHost } from '../support/hostProcess';
import { startSecretService, type SecretService } from '../support/secretService';
import { startBackend, type RunningBackend } from '../support/backendServer';
import { expectChromeInReach, probeWindow, type WindowProbe } from '../support/windowProbe';
import { stageShowsPicture } from '../support/stageOutput';

let windowManager: ChildProcess | undefined;
beforeAll(() => {
  windowManager = startWindowManager();
});
afterAll(() => {
  windowManager?.kill();
});

const entryPageMounted = 'document.querySelector("#root [data-studio-app][data-settings-loaded=true]")';

async function navigate(host: RunningHost, url: string): Promise<void> {
  await host.page.send('Page.navigate', { url });
  await new Promise((r) => setTimeout(r, 300));
  await host.page.waitFor(entryPageMounted);
}

// A real press and release at the centre of an element, hit-tested by the web engine like a
// person's click.
async function clickCentreOf(host: RunningHost, selector: string): Promise<void> {
  const { x, y } = await host.page.evaluate<{ x: number; y: number }>(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mousePressed', 'mouseReleased'])
    await host.page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

describe('desktop host', () => {
  it('serves the studio on its own origin, with the entry page for "/" and unknown paths', async () => {
    const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')));
    try {
      const page = host.page;
      expect(await page.evaluate('location.href')).toBe('brivana://studio/index.html');
      expect(await page.evaluate('document.title')).toBe('Brivana');
      expect(await page.evaluate('isSecureContext')).toBe(true);

      // The page's own requests go through the scheme handler (fetch() is not offered for
      // custom schemes by this web engine; XHR is).
      const get = (path: string) =>
        page.evaluate<string>(`new Promise((resolve, reject) => { const x = new XMLHttpRequest();
          x.open('GET', ${JSON.stringify(path)}); x.onload = () => resolve(x.status + ' ' + x.getResponseHeader('content-type') + ' ' + x.responseText);
          x.onerror = () => reject(new Error('xhr failed')); x.send(); })`);
      const entry = await get('/index.html');
      expect(entry).toMatch(/^200 text\/html/);
      expect(entry).toContain('<div id="root"></div>');
      expect(await get('/')).toBe(entry);
      expect(await get('/no/such/page')).toBe(entry);
      expect(await get('/logo.png')).toMatch(/^200 image\/png/);
      expect(await get('/personas/marcus.jpg')).toMatch(/^200 image\/jpeg/);
      expect(await get('/logo-small.png')).toMatch(/^200 image\/png/);
      expect(await get('/personas/thumbnails/marcus.jpg')).toMatch(/^200 image\/jpeg/);

      await navigate(host, 'brivana://studio/');
      await navigate(host, 'brivana://studio/settings/unknown');
      expect(await page.evaluate('document.querySelector("h1").textContent')).toBe('Brivana');
    } finally {
      await host.stop();
    }
  });

  it('keeps a stored setting across a restart of the program', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'brivana-host-'));
    const first = await startHost(dataHome);
    await first.page.evaluate(`(() => {
      const host = window.brivana.host;
      host.dispatch({ type: 'settingsSaved', settings: { ...host.getViewModel().settings, vpsUrl: 'https://kept.example.com' } });
    })()`);
    expect(await first.stop()).toBe(0);
    expect(filesUnder(join(dataHome, 'app.brivana.studio')).length).toBeGreaterThan(0);

    const second = await startHost(dataHome);
    try {
      expect(await second.page.evaluate('window.brivana.host.getViewModel().settings.vpsUrl')).toBe('https://kept.example.com');
    } finally {
      await second.stop();
    }
    // The setting lives in the data folder named by the application identifier.
    const stored = filesUnder(join(dataHome, 'app.brivana.studio')).some((f) =>
      readFileSync(f).includes('kept.example.com'),
    );
    expect(stored).toBe(true);
  });

  it('opens at 1340×840 and refuses to shrink below 960×640', async () => {
    const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')));
    try {
      const windowId = xdotool('search', '--sync', '--onlyvisible', '--name', '^Brivana$').split('\n')[0]!;
      const size = () => {
        const geometry = xdotool('getwindowgeometry', windowId);
        const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry) ?? [];
        return { width: Number(w), height: Number(h) };
      };
      expect(size()).toEqual({ width: 1340, height: 840 });
      expect(await host.page.evaluate('innerWidth')).toBe(1340);

      xdotool('windowsize', '--sync', windowId, '1100', '700');
      expect(size()).toEqual({ width: 1100, height: 700 });
      xdotool('windowsize', windowId, '500', '300');
      await new Promise((r) => setTimeout(r, 800));
      expect(size()).toEqual({ width: 960, height: 640 });
      await host.page.waitFor('innerWidth === 960 && innerHeight === 640');
    } finally {
      await host.stop();
    }
  });
});

describe('the window as a person sees it', () => {
  // While live the demo stage keeps the host's page busy for seconds per round trip, longer
  // than a toast lasts: the condition is awaited in the page and the chrome probed in the same
  // task, so the probe sees what the condition saw.
  const glass = ['.stage-tag', '.toast', '.drawer-scrim'];
  const probeWhen = (host: RunningHost, condition: string, selectors = glass) =>
    host.page.evaluate<WindowProbe & { backdropFilters: Record<string, string | undefined> }>(`new Promise((resolve) => {
      const tick = () => {
        if (!(${condition})) return setTimeout(tick, 20);
        const backdropFilters = Object.fromEntries(${JSON.stringify(selectors)}.map((selector) => {
          const el = document.querySelector(selector);
          return [selector, el ? getComputedStyle(el).backdropFilter : undefined];
        }));
        resolve({ ...(${probeWindow.toString()})(), backdropFilters });
      };
      tick();
    })`);

  it('at its minimum size, live, keeps both bars in reach past the toasts, and its glass is blurred', async () => {
    const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')));
    try {
      const windowId = xdotool('search', '--sync', '--onlyvisible', '--name', '^Brivana$').split('\n')[0]!;
      xdotool('windowsize', '--sync', windowId, '960', '640');
      await host.page.waitFor('innerWidth === 960 && innerHeight === 640');
      const state = 'window.brivana.host.getViewModel().telemetry.state';
      expectChromeInReach(await probeWhen(host, 'true'));

      await clickCentreOf(host, '.dock-live');
      const live = await probeWhen(host, `${state} === "live" && document.querySelector(".toast")`);
      await saveScreenshot(host, 'host-live-960x640.png');
      expectChromeInReach(live);
      // The engine ignores -webkit-backdrop-filter, so the blur must come from the standard one.
      for (const selector of glass) expect(live.backdropFilters[selector], selector).toMatch(/^blur\(\d+px\)/);
      // The bars under the stage are glass that blurs only over the stage: the background panel
      // lifts the top bar over it, while the control bar stays below it.
      const backgroundPill = '.quick-effects .pill';
      await clickCentreOf(host, backgroundPill);
      const lifted = await probeWhen(host, 'document.querySelector(".background-panel")', ['.voice-stage-bar', '.control-dock']);
      expect(lifted.backdropFilters['.voice-stage-bar']).toMatch(/^blur\(\d+px\)/);
      expect(lifted.backdropFilters['.control-dock']).toBe('none');
      await clickCentreOf(host, backgroundPill);
      await host.page.waitFor('!document.querySelector(".background-panel")');

      // Stop Live is reached through the toasts, and so is Go Live under the next ones.
      await clickCentreOf(host, '.dock-live');
      expectChromeInReach(await probeWhen(host, `${state} === "idle" && document.querySelector(".toast")`));
    } finally {
      await host.stop();
    }
  });
});

describe('the window without a GPU', () => {
  // CPU ticks of the host's own threads whose names start with `prefix`.
  const ticksOfThreads = (pid: number, prefix: string) =>
    readdirSync(`/proc/${pid}/task`).reduce((sum, tid) => {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      if (!stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).startsWith(prefix)) return sum;
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return sum + Number(fields[11]) + Number(fields[12]);
    }, 0);

  it('is drawn by Qt Quick in software, so the software OpenGL draws nothing while the stage runs', async () => {
    const host = await startHost(mkdtempSync(join(tmpdir(), 'brivana-host-')));
    try {
      await clickCentreOf(host, '.dock-live');
      await host.page.waitFor('window.brivana.host.getViewModel().telemetry.state === "live"');
      await host.page.waitFor(stageShowsPicture);
      const before = ticksOfThreads(host.process.pid!, 'llvmpipe');
      await new Promise((r) => setTimeout(r, 2000));
      expect(ticksOfThreads(host.process.pid!, 'llvmpipe') - before).toBe(0);
    } finally {
      await host.stop();
    }
  });
});

describe('backend session in the credential store', () => {
  let secrets: SecretService;
  let backend: RunningBackend;
  beforeAll(async () => {
    secrets = startSecretService();
    backend = await startBackend({ vendorKeys: { simli: 'test-key-not-real' } });
  });
  afterAll(async () => {
    await backend?.stop();
    secrets?.stop();
  });

  it('a signed-in session is confirmed after a restart without the password, and no file holds the token', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'brivana-host-'));
    const first = await startHost(dataHome, secrets.env);
    await first.page.evaluate(`window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)},
      email: 'grace@example.com', password: 'a long enough password', createAccount: true })`);
    await first.page.waitFor('window.brivana.host.getViewModel().account.status === "signedIn"');
    await first.page.waitFor('window.brivana.host.getViewModel().account.credentialStore === true');
    expect(await first.page.evaluate('window.brivana.host.getViewModel().engineMode')).toBe('decart');
    expect(await first.stop()).toBe(0);

    const stored = JSON.parse(secrets.lookup() ?? 'null') as { token: string; vpsUrl: string } | null;
    expect(stored?.vpsUrl).toBe(backend.url);
    expect(stored?.token.length).toBeGreaterThan(20);

    const second = await startHost(dataHome, secrets.env);
    try {
      await second.page.waitFor('window.brivana.host.getViewModel().account.status === "signedIn"');
      const view = await second.page.evaluate<{ email: string; simli: boolean }>(
        '({ email: window.brivana.host.getViewModel().account.email, simli: window.brivana.host.getViewModel().providers.simli })',
      );
      expect(view).toEqual({ email: 'grace@example.com', simli: true });
    } finally {
      await second.stop();
    }
    const holders = filesUnder(join(dataHome, 'app.brivana.studio')).filter((f) => readFileSync(f).includes(stored!.token));
    expect(holders).toEqual([]);
  });

  it('without a credential store the session lasts for the run and the account section says so', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'brivana-host-'));
    // No session bus at all: nothing answers for secrets.
    const host = await startHost(dataHome, { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent', DISPLAY: process.env.DISPLAY });
    try {
      await host.page.evaluate(`window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)},
        email: 'lin@example.com', password: 'a long enough password', createAccount: true })`);
      await host.page.waitFor('window.brivana.host.getViewModel().account.status === "signedIn"');
      await host.page.waitFor('window.brivana.host.getViewModel().account.credentialStore === false', 20_000);
      await host.page.evaluate(`document.querySelector('[aria-label="Open Account and Preferences"]').click()`);
      await host.page.waitFor('document.body.textContent.includes("the session lasts until Brivana closes")');
    } finally {
      await host.stop();
    }
  });
});
