// The talking-video workspace in the real window at its smallest (Chromium 102 in Qt): the voice
// audition beside the accent plays its sample and stops, and a clip whose speech comes as MP3
// without a length runs as long as the speech, which the web engine has to decode itself.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ChildProcess } from 'node:child_process';
import { fakeMedia, saveScreenshot, startHostAtHome, startWindowManager, xdotool, type RunningHost } from '../support/hostProcess';
import { startTalkingVideoStub } from '../support/talkingVideoStub';

let windowManager: ChildProcess | undefined;
let host: RunningHost;
let stub: Awaited<ReturnType<typeof startTalkingVideoStub>>;

beforeAll(async () => {
  stub = await startTalkingVideoStub();
  stub.generate = { mode: 'studio-preview', sourceText: 'Three short words', spokenText: 'Three short words', voiceProvider: 'stub', audioBase64: stub.mp3, audioMimeType: 'audio/mpeg' };
  windowManager = startWindowManager();
  host = await startHostAtHome(fakeMedia());
});
afterAll(async () => {
  await host?.stop();
  windowManager?.kill();
  await stub?.close();
});

// The button of the workspace whose text is NAME, clicked as a script would.
const clickButton = (name: string) =>
  host.page.evaluate(`(() => {
    const button = [...document.querySelectorAll('[aria-label="Image to Video Pro Controls"] button')]
      .find((b) => b.textContent.trim() === ${JSON.stringify(name)} || b.getAttribute('aria-label') === ${JSON.stringify(name)});
    if (!button) throw new Error('no button ' + ${JSON.stringify(name)});
    button.scrollIntoView({ block: 'center' });
    button.click();
    return true;
  })()`);

const view = (field: string) => `window.brivana.host.getViewModel().talkingVideo.${field}`;

describe('the talking-video workspace in the desktop window', () => {
  it('auditions the chosen voice and times an MP3-voiced preview by its speech', async () => {
    const page = host.page;
    const windowId = xdotool('search', '--sync', '--onlyvisible', '--name', '^Brivana$').split('\n')[0]!;
    xdotool('windowsize', '--sync', windowId, '960', '640');
    await page.waitFor('innerWidth === 960 && innerHeight === 640');
    // Every element that really starts playing.
    await page.evaluate(`(() => {
      window.playing = 0;
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        if (!this.src.startsWith('data:audio/wav;base64,UklGRigAAAB')) this.addEventListener('playing', () => window.playing++, { once: true });
        return play.call(this);
      };
    })()`);
    await page.evaluate(`(() => {
      const host = window.brivana.host;
      host.dispatch({ type: 'settingsSaved', settings: { ...host.getViewModel().settings, vpsUrl: ${JSON.stringify(stub.url)} } });
      host.dispatch({ type: 'changeWorkspaceMode', workspaceMode: 'talking-video' });
    })()`);
    await page.waitFor(`document.querySelector('[aria-label="Image to Video Pro Controls"]')`);
    await clickButton('Use Marcus (American · Real)');
    await page.waitFor(`${view('portrait')} !== null`);

    // Play: the sample plays to its end, the button reading Stop meanwhile.
    await clickButton('Play');
    await page.waitFor(`${view('auditionPlaying')} && window.playing === 1`, 15_000);
    expect(await page.evaluate<string>(`document.querySelector('.tv-audition').textContent.trim()`)).toBe('Stop');
    await saveScreenshot(host, 'host-talking-video-audition-960x640.png');
    await page.waitFor(`!${view('auditionPlaying')}`, 15_000);
    expect(await page.evaluate<string>(`document.querySelector('.tv-audition').textContent.trim()`)).toBe('Play');
    expect(stub.previews).toHaveLength(1);
    // Again, stopped at once by its second press.
    await clickButton('Play');
    await page.waitFor(`${view('auditionPlaying')}`, 15_000);
    await clickButton('Stop');
    await page.waitFor(`!${view('auditionPlaying')} && document.querySelector('.tv-audition').textContent.trim() === 'Play'`);
    expect(stub.previews).toHaveLength(1);

    // Six seconds of MP3 speech for three words: the preview lasts the speech and 0.4 s.
    await page.evaluate(`document.querySelector('.tv-generate').click()`);
    await page.waitFor(`${view('clips')}.length === 1`, 40_000);
    expect(await page.evaluate<string>(`${view('clips')}[0].outputLabel`)).toBe('Original Script · 6.4s');
    await page.waitFor(`document.querySelector('.tv-video') && document.querySelector('.tv-video').duration > 0`, 10_000);
    const duration = await page.evaluate<number>(`(async () => {
      const video = document.querySelector('.tv-video');
      // A recording's length is known once the element has seen its end.
      if (!Number.isFinite(video.duration)) { video.currentTime = 1e9; await new Promise((r) => setTimeout(r, 500)); }
      return video.duration;
    })()`);
    expect(Math.abs(duration - 6.4)).toBeLessThan(0.6);
  });
});
