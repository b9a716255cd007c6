// The live engines' commands, each handed to the driver of the engine it names. An engine's
// driver is one file in this folder and one line in the table of `liveEnginesDriver`.
import type { CommandOf, EngineName, EventInput } from '../core/protocol';
import type { CoreHost } from '../core/coreHost';
import type { CommandHandlers } from '../platform/commandHandlers';
import { cloudLiveEngine } from './cloudLiveEngine';
import { fluxFrameLoopEngine } from './fluxFrameLoop';
import { decartLiveEngine } from './decartEngine';
import { gpuWebrtcEngine } from './gpuWebrtcEngine';
import { simliLiveEngine } from './simliEngine';
import type { LiveEngineDriver } from './liveEngineDriver';

// The cloud engine, one for the window: the Eden stream, and the frame loop where the endpoint
// takes it. The Eden stream's own commands are `cloudEngine.commands`.
export const cloudEngine = cloudLiveEngine(fluxFrameLoopEngine);

// The demo renderer has commands of its own (demoStart, demoUpdate, demoStop).
type RemoteEngineName = Exclude<EngineName, 'demo'>;

// How a driver's table answers a command the engine does not offer, so the core hears back either way.
const notOffered = { ok: false, error: 'not offered' } as const;
const notSpoken = ({ engine, generation, call }: CommandOf<'engineSpeakAudio' | 'engineSendAudio'>): EventInput => ({
  type: 'engineAudioSpoken',
  engine,
  generation,
  call,
  ...notOffered,
});

export function liveEnginesDriver(
  drivers: Record<RemoteEngineName, LiveEngineDriver> = {
    gpu: gpuWebrtcEngine,
    simli: simliLiveEngine,
    decart: decartLiveEngine,
    cloud: cloudEngine.engine,
  },
) {
  // The driver's method for the command, or the answer that the engine does not offer it.
  const offered =
    <C extends { engine: RemoteEngineName }>(
      method: (driver: LiveEngineDriver) => ((command: C, host: CoreHost) => void) | undefined,
      answer: (command: C) => EventInput,
    ) =>
    (command: C, host: CoreHost) => {
      const driver = drivers[command.engine];
      const run = method(driver);
      if (run) run.call(driver, command, host);
      else host.dispatch(answer(command));
    };
  return {
    engineConnect: (c, host) => drivers[c.engine].connect(c, host),
    engineDisconnect: (c, host) => drivers[c.engine].disconnect(c, host),
    engineUpdatePrompt: offered(
      (d) => d.updatePrompt,
      ({ engine, generation, call }) => ({ type: 'enginePromptUpdated', engine, generation, call, ...notOffered }),
    ),
    engineUpdateAvatar: offered(
      (d) => d.updateAvatar,
      ({ engine, generation, call }) => ({ type: 'engineAvatarUpdated', engine, generation, call, ...notOffered }),
    ),
    engineUpdateBackground: offered(
      (d) => d.updateBackground,
      ({ engine, generation, call }) => ({ type: 'engineBackgroundUpdated', engine, generation, call, ...notOffered }),
    ),
    engineRelockPose: offered(
      (d) => d.relockPose,
      ({ engine, generation }) => ({ type: 'enginePoseRelocked', engine, generation, anchored: false, ...notOffered }),
    ),
    engineSpeakAudio: offered((d) => d.speakAudio, notSpoken),
    engineSendAudio: offered((d) => d.sendAudio, notSpoken),
  } satisfies CommandHandlers;
}
