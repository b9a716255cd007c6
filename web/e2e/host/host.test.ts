import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { startHost, startWindowManager, xdotool, type RunningHost } from '../support/hostProcess';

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
