// The voice stage bar and the talking-video form in the real window at its opening size and its
// minimum: every control whole (its box inside its bar or column and the window, its text not
// overflowing) and reachable (a click at its centre lands on it, never on a toast), with the
// longest catalogue voice name, a 60-character voice sample name and the widest bar the backend's
// providers make. Screenshots of both at both sizes go to artifacts/screenshots.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { ChildProcess } from 'node:child_process';
import { chooseFiles, fakeMedia, saveScreenshot, startHostAtHome, startWindowManager, xdotool, type RunningHost } from '../support/hostProcess';
import { startBackend, type RunningBackend } from '../support/backendServer';

const sizes = [
  { width: 1340, height: 840 },
  { width: 960, height: 640 },
];
const sampleName = 'My own voice, recorded at home on a quiet Sunday evening.wav';

let windowManager: ChildProcess | undefined;
let backend: RunningBackend;
let host: RunningHost;
let windowId: string;
beforeAll(async () => {
  // Its providers give the bar its widest form: the GPU mode toggle and the longest badge.
  backend = await startBackend({ gpuWorkerUrl: 'http://127.0.0.1:9', vendorKeys: { elevenlabs: 'layout-test-key' } });
  windowManager = startWindowManager();
  host = await startHostAtHome(fakeMedia());
  windowId = xdotool('search', '--sync', '--onlyvisible', '--name', '^Brivana$').split('\n')[0]!;
});
afterAll(async () => {
  await host?.stop();
  windowManager?.kill();
  await backend?.stop();
});

async function resizeTo({ width, height }: { width: number; height: number }): Promise<void> {
  xdotool('windowsize', '--sync', windowId, String(width), String(height));
  await host.page.waitFor(`innerWidth === ${width} && innerHeight === ${height}`);
  // Two frames, so the layout has settled before it is measured.
  await host.page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
}

const dispatch = (event: object) => host.page.evaluate(`window.brivana.host.dispatch(${JSON.stringify(event)})`);
const view = <T>(expression: string) => host.page.evaluate<T>(`(() => { const v = window.brivana.host.getViewModel(); return ${expression}; })()`);

// Runs in the page: what is wrong with the controls under `scope` that are shown, as texts naming
// them. A control must lie inside `frame` (horizontally only when the frame scrolls vertically)
// and the window, show all of its content, and take a click at its centre when that centre is in
// view. The frame itself must not scroll sideways.
function controlFaults(scope: string, frame: string, scrollsVertically: boolean): string[] {
  const faults: string[] = [];
  const box = document.querySelector(frame)!;
  const outer = box.getBoundingClientRect();
  if (box.scrollWidth > box.clientWidth) faults.push(`${frame} scrolls sideways (${box.scrollWidth} > ${box.clientWidth})`);
  const controls = [...document.querySelectorAll<HTMLElement>(`${scope} :is(button, select, textarea, [role=button], [role=meter])`)];
  for (const control of controls) {
    const r = control.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    const name = `${control.tagName.toLowerCase()} "${(control.getAttribute('aria-label') ?? control.textContent ?? '').trim().slice(0, 40)}"`;
    const inside = r.left >= outer.left - 0.5 && r.right <= outer.right + 0.5 && (scrollsVertically || (r.top >= outer.top - 0.5 && r.bottom <= outer.bottom + 0.5));
    if (!inside) faults.push(`${name} sticks out of ${frame}`);
    if (r.left < 0 || r.right > innerWidth) faults.push(`${name} sticks out of the window`);
    if (control.scrollWidth > control.clientWidth + 1 || control.scrollHeight > control.clientHeight + 1)
      faults.push(`${name} cuts its content (${control.scrollWidth}×${control.scrollHeight} in ${control.clientWidth}×${control.clientHeight})`);
    // Its text's lines, as drawn (the font's full height, not the line height): inside its border
    // and clear of each other. A text cut with an ellipsis shows that it is cut, so only its height counts.
    const inner = { left: r.left + control.clientLeft, top: r.top + control.clientTop };
    const lines: DOMRect[] = [];
    const texts = document.createTreeWalker(control, NodeFilter.SHOW_TEXT);
    for (let node = texts.nextNode(); node; node = texts.nextNode()) {
      if (!node.textContent?.trim() || control.matches('select, textarea')) continue;
      const ellipsis = getComputedStyle(node.parentElement!).textOverflow === 'ellipsis';
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const line of range.getClientRects()) {
        lines.push(line);
        const across = ellipsis || (line.left >= inner.left - 0.5 && line.right <= inner.left + control.clientWidth + 0.5);
        if (!across || line.top < inner.top - 0.5 || line.bottom > inner.top + control.clientHeight + 0.5)
          faults.push(`${name} draws its text outside its border`);
      }
    }
    // Two lines, one above the other, whose drawn text meets.
    const overlap = (a: DOMRect, b: DOMRect) =>
      Math.abs(a.top - b.top) > 0.5 &&
      Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
      Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    if (lines.some((a, i) => lines.slice(i + 1).some((b) => overlap(a, b)))) faults.push(`${name} draws its lines over each other`);
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const inView = y >= Math.max(0, outer.top) && y <= Math.min(innerHeight, outer.bottom);
    const hit = inView ? document.elementFromPoint(x, y) : control;
    if (!hit || !control.contains(hit)) faults.push(`${name} is covered by ${hit?.closest('.toast') ? 'a toast' : hit?.className}`);
  }
  return faults;
}

// The faults of the controls under `scope`, measured once `condition` holds, in the same task.
const faultsWhen = (condition: string, scope: string, frame: string, scrollsVertically = false) =>
  host.page.evaluate<string[]>(`new Promise((resolve) => {
    const tick = () => (${condition}) ? resolve((${controlFaults.toString()})(${JSON.stringify(scope)}, ${JSON.stringify(frame)}, ${scrollsVertically})) : setTimeout(tick, 20);
    tick();
  })`);

// The account the backend's providers come with, made on first use.
async function signIn(): Promise<void> {
  if (await view<boolean>('v.signedIn')) return;
  await dispatch({ type: 'signIn', serverUrl: backend.url, email: 'layout@example.com', password: 'a long enough password', createAccount: true });
  await host.page.waitFor('window.brivana.host.getViewModel().providers.personalive');
}

const toastShown = (text: string) => `[...document.querySelectorAll('.toast')].some((t) => t.textContent.includes(${JSON.stringify(text)}))`;

describe('the window at 1340×840 and 960×640', () => {
  it('keeps every control of the voice stage bar whole and reachable, with long voice names and the widest bar', async () => {
    const bar = '.voice-stage-bar';
    const longest = await host.page.evaluate<{ id: string; label: string }>(`(() => {
      const label = (v) => v.name + ' (' + v.region + ')';
      const voice = window.brivana.host.catalogues.regionalVoices.reduce((a, b) => (label(b).length > label(a).length ? b : a));
      return { id: voice.id, label: label(voice) };
    })()`);
    await dispatch({ type: 'selectRegionalVoice', voiceId: longest.id });

    const states: { name: string; badge: string; prepare: () => Promise<void> }[] = [
      { name: 'signed out', badge: 'Voice Setup', prepare: async () => {} },
      {
        name: 'signed in with a GPU worker',
        badge: 'ElevenLabs Direct',
        prepare: signIn,
      },
      {
        name: 'with a cloned voice sample',
        badge: 'Custom Voice',
        prepare: async () => {
          const file = join(mkdtempSync(join(tmpdir(), 'brivana-voice-')), sampleName);
          copyFileSync(resolve(__dirname, '../fixtures/welcome-to-the-show.wav'), file);
          await dispatch({ type: 'changeTab', tab: 'voice' });
          await chooseFiles(host, 'input[type=file][accept^="audio"]', [file]);
          await host.page.waitFor('window.brivana.host.getViewModel().voice.sample');
          await dispatch({ type: 'chooseVoice', choice: 'cloned' });
        },
      },
    ];
    expect(sampleName.length).toBe(60);
    for (const state of states) {
      await state.prepare();
      expect(await view<string>('v.voice.badge')).toBe(state.badge);
      for (const size of sizes) {
        await resizeTo(size);
        const what = `${state.name} at ${size.width}×${size.height}`;
        expect(await faultsWhen('true', bar, bar), what).toEqual([]);
        expect(await host.page.evaluate<string>(`document.querySelector('.voice-badge').textContent`), what).toBe(state.badge);
        await saveScreenshot(host, `voice-bar-${state.name.replaceAll(' ', '-')}-${size.width}x${size.height}.png`);
      }
    }
    expect(await view<string>('v.voice.activeVoiceLabel')).toBe(longest.label);
  });

  it('keeps the talking-video form whole and its Generate button clear of the toasts', async () => {
    const form = '.tv-controls';
    await signIn();
    await dispatch({ type: 'changeWorkspaceMode', workspaceMode: 'talking-video' });
    await host.page.waitFor(`document.querySelector('${form}')`);
    const pickPersona = (index: number) =>
      host.page.evaluate(`document.querySelectorAll('.tv-persona')[${index}].click()`);
    const typeScript = async (text: string) => {
      await host.page.evaluate(`(() => { const t = document.querySelector('.tv-script'); t.focus(); t.select(); })()`);
      await host.page.send('Input.insertText', { text });
    };

    // A script pasted past the model's limit is cut, and the form says so, naming the limit.
    await resizeTo(sizes[0]!);
    await pickPersona(0);
    await typeScript('Hello there, this is the message I want to say. '.repeat(9));
    await host.page.waitFor(`document.querySelector('.tv-script-notice')?.textContent`);
    expect(await host.page.evaluate(`document.querySelector('.tv-script').value.length`)).toBe(360);
    expect(await host.page.evaluate(`document.querySelector('.tv-script-notice').textContent`)).toBe(
      'Cut to 360 characters, the most OmniHuman v1.5 takes for one clip.',
    );
    await host.page.evaluate(`document.querySelector('.tv-script-notice').scrollIntoView({ block: 'center' })`);
    await saveScreenshot(host, 'talking-video-script-cut-1340x840.png');

    // A clip made, so the player's own controls are there too.
    await typeScript('Hello from the studio.');
    await host.page.evaluate(`document.querySelector('.tv-generate').click()`);
    await host.page.waitFor(`window.brivana.host.getViewModel().talkingVideo.clips.length === 1`, 45_000);

    for (const [index, size] of sizes.entries()) {
      await resizeTo(size);
      const what = `at ${size.width}×${size.height}`;
      // Where a person presses Generate: the bottom of the form, with a success toast showing.
      await host.page.evaluate(`(() => { const f = document.querySelector('${form}'); f.scrollTop = f.scrollHeight; })()`);
      await pickPersona(index + 1);
      const toast = 'portrait & paired voice';
      expect(await faultsWhen(toastShown(toast), form, form, true), what).toEqual([]);
      expect(await faultsWhen(toastShown(toast), '.tv-output', '.tv-player'), what).toEqual([]);
      await saveScreenshot(host, `talking-video-form-${size.width}x${size.height}.png`);
      // The templates, above: each label whole.
      await host.page.evaluate(`document.querySelector('.tv-templates').scrollIntoView({ block: 'center' })`);
      expect(await faultsWhen('true', '.tv-templates', form, true), what).toEqual([]);
      await saveScreenshot(host, `talking-video-templates-${size.width}x${size.height}.png`);
    }
  });
});
