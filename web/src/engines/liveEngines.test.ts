import { describe, expect, it } from 'vitest';
import type { CoreHost } from '../core/coreHost';
import type { Command, EventInput } from '../core/protocol';
import type { LiveEngineDriver } from './liveEngineDriver';
import { liveEnginesDriver } from './liveEngines';

function recordingHost() {
  const events: EventInput[] = [];
  return { events, host: { dispatch: (e: EventInput) => events.push(e) } as unknown as CoreHost };
}

const connectOnly: LiveEngineDriver = { connect: () => {}, disconnect: () => {} };

describe('the live engines driver', () => {
  it('answers every command a driver leaves out as not offered', () => {
    const handlers = liveEnginesDriver({ gpu: connectOnly, simli: connectOnly, decart: connectOnly, cloud: connectOnly });
    const { events, host } = recordingHost();
    handlers.engineUpdatePrompt({ type: 'engineUpdatePrompt', engine: 'cloud', generation: 2, call: 5, prompt: 'p', enhancePrompt: true }, host);
    handlers.engineUpdateAvatar({ type: 'engineUpdateAvatar', engine: 'gpu', generation: 2, call: 6, image: null, prompt: null, enhancePrompt: true }, host);
    handlers.engineUpdateBackground({ type: 'engineUpdateBackground', engine: 'cloud', generation: 2, call: 7, prompt: null, image: null }, host);
    handlers.engineRelockPose({ type: 'engineRelockPose', engine: 'cloud', generation: 2 }, host);
    handlers.engineSpeakAudio({ type: 'engineSpeakAudio', engine: 'simli', generation: 2, call: 8, audio: 'blob:core:1' }, host);
    handlers.engineSendAudio({ type: 'engineSendAudio', engine: 'simli', generation: 2, call: 9, pcm: 'blob:core:2', chunkBytes: 2 }, host);
    expect(events).toEqual([
      { type: 'enginePromptUpdated', engine: 'cloud', generation: 2, call: 5, ok: false, error: 'not offered' },
      { type: 'engineAvatarUpdated', engine: 'gpu', generation: 2, call: 6, ok: false, error: 'not offered' },
      { type: 'engineBackgroundUpdated', engine: 'cloud', generation: 2, call: 7, ok: false, error: 'not offered' },
      { type: 'enginePoseRelocked', engine: 'cloud', generation: 2, ok: false, anchored: false, error: 'not offered' },
      { type: 'engineAudioSpoken', engine: 'simli', generation: 2, call: 8, ok: false, error: 'not offered' },
      { type: 'engineAudioSpoken', engine: 'simli', generation: 2, call: 9, ok: false, error: 'not offered' },
    ]);
  });

  it('hands a command to the driver that offers it, with the driver as this', () => {
    const seen: Command[] = [];
    class Offering implements LiveEngineDriver {
      connect() {}
      disconnect() {}
      updatePrompt(command: Command) {
        seen.push(command);
        expect(this).toBeInstanceOf(Offering);
      }
    }
    const handlers = liveEnginesDriver({ gpu: connectOnly, simli: connectOnly, decart: new Offering(), cloud: connectOnly });
    const { events, host } = recordingHost();
    const command = { type: 'engineUpdatePrompt', engine: 'decart', generation: 1, call: 1, prompt: 'p', enhancePrompt: false } as const;
    handlers.engineUpdatePrompt(command, host);
    expect(seen).toEqual([command]);
    expect(events).toEqual([]);
  });
});
