// Opens the built studio in a fresh browser context and waits for it to mount.
import { afterAll, beforeAll } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { launchChromium } from './browser';
import { serveDist } from './staticServer';
import { startBackend, type RunningBackend } from './backendServer';

export const screenshotDir = new URL('../../../artifacts/screenshots/', import.meta.url).pathname;
mkdirSync(screenshotDir, { recursive: true });

export interface StudioPage {
  context: BrowserContext;
  page: Page;
  errors: string[];
  viewModel<T = Record<string, unknown>>(): Promise<T>;
  dispatch(event: Record<string, unknown>): Promise<void>;
}

type OpenOptions = {
  noCamera?: boolean;
  width?: number;
  height?: number;
  initScript?: (() => void) | string;
  // Keep the browser's own speech recognition, which needs its vendor's network service.
  platformSpeech?: boolean;
};

// One Chromium and one server of the built studio for the tests of a file, started before them;
// with `backend`, also the reference backend with that configuration.
export function studioSuite(options: { backend?: Record<string, unknown> } = {}): {
  readonly browser: Browser;
  readonly url: string;
  readonly backend: RunningBackend;
  open(options?: OpenOptions): Promise<StudioPage>;
} {
  let browser: Browser | undefined;
  let server: Awaited<ReturnType<typeof serveDist>> | undefined;
  let backend: RunningBackend | undefined;
  beforeAll(async () => {
    server = await serveDist();
    browser = await launchChromium();
    if (options.backend) backend = await startBackend(options.backend);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
    await backend?.stop();
  });
  const started = () => {
    if (!browser || !server) throw new Error('the suite has not started');
    return { browser, url: server.url };
  };
  return {
    get browser() {
      return started().browser;
    },
    get url() {
      return started().url;
    },
    get backend() {
      if (!backend) throw new Error('the suite has no backend');
      return backend;
    },
    open: (options = {}) => openStudio(started().browser, started().url, options),
  };
}

export async function openStudio(
  browser: Browser,
  url: string,
  options: OpenOptions = {},
): Promise<StudioPage> {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1340, height: options.height ?? 840 },
    acceptDownloads: true,
  });
  if (options.noCamera) {
    // A machine without a camera: every capture request is refused.
    await context.addInitScript(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('none', 'NotFoundError'));
    });
  }
  if (!options.platformSpeech) {
    // The browser's recogniser sends the microphone to its vendor's service, out of reach here, and
    // fails with "network": in its place one that listens and hears nothing, as in a quiet room.
    await context.addInitScript(() => {
      class QuietRecognition {
        continuous = false;
        interimResults = false;
        lang = '';
        onresult: unknown = null;
        onerror: unknown = null;
        onend: (() => void) | null = null;
        private running = false;
        start() {
          if (this.running) throw new DOMException('already started', 'InvalidStateError');
          this.running = true;
        }
        stop() {
          if (!this.running) return;
          this.running = false;
          setTimeout(() => this.onend?.(), 0);
        }
        abort() {
          this.stop();
        }
      }
      Object.assign(window, { SpeechRecognition: QuietRecognition, webkitSpeechRecognition: QuietRecognition });
    });
  }
  if (options.initScript) await context.addInitScript(options.initScript);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.locator('#root [data-studio-app][data-settings-loaded="true"]').waitFor();
  return {
    context,
    page,
    errors,
    viewModel: () => page.evaluate(() => window.brivana!.host.getViewModel()) as never,
    dispatch: (event) =>
      page.evaluate((e) => window.brivana!.host.dispatch(e as never), event),
  };
}

export async function goLive(studio: StudioPage): Promise<void> {
  await studio.page.getByRole('navigation', { name: 'Camera studio controls' }).getByRole('button', { name: 'Go Live' }).click();
  await studio.page.getByRole('button', { name: 'Stop Live' }).waitFor();
}
