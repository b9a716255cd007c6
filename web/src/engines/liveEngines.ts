// The live engines' commands, each handed to the driver of the engine it names. An engine's
// driver is one file in this folder and one line in the table of `liveEnginesDriver`.
import type { EngineName } from '../core/protocol';
import type { CoreHost } from '../core/coreHost';
import type { CommandHandlers } from '../studio/platformCommands';
import { cloudLiveEngine } from './cloudLiveEngine';
import { fluxFrameLoopEngine } from './fluxFrameLoop';
import { decartLiveEngine } from './decartEngine';
import { gpuWebrtcEngine } from './gpuWebrtcEngine';
import { simliLiveEngine } from './simliEngine';
import type { LiveEngineDriver } from './liveEngineDriver';

function notSpoken({ engine, generation, call }: { engine: EngineName; generation: number; call: number }, host: CoreHost) {
  host.dispatch({ type: 'engineAudioSpoken', engine, generation, call, ok: false, error: 'not offered' });
}

// The cloud engine, one for the window: the Eden stream, and the frame loop where the endpoint
// takes it. The Eden stream's own commands are `cloudEngine.commands`.
export const cloudEngine = cloudLiveEngine(fluxFrameLoopEngine);

// The demo renderer has commands of its own (demoStart, demoUpdate, demoStop).
type RemoteEngineName = Exclude<EngineName, 'demo'>;

export function liveEnginesDriver(
  drivers: Record<RemoteEngineName, LiveEngineDriver> = {
    gpu: gpuWebrtcEngine,
    simli: simliLiveEngine,
    decart: decartLiveEngine,
    cloud: cloudEngine.engine,
  },
) {
  const driverOf = (engine: EngineName) => (engine === 'demo' ? undefined : drivers[engine]);
  return {
    engineConnect: (c, host) => driverOf(c.engine)?.connect(c, host),
    engineDisconnect: (c, host) => driverOf(c.engine)?.disconnect(c, host),
    engineUpdatePrompt: (c, host) => driverOf(c.engine)?.updatePrompt(c, host),
    engineUpdateAvatar: (c, host) => driverOf(c.engine)?.updateAvatar(c, host),
    engineUpdateBackground: (c, host) => driverOf(c.engine)?.updateBackground(c, host),
    engineRelockPose: (c, host) => driverOf(c.engine)?.relockPose(c, host),
    engineSpeakAudio: (c, host) => {
      const driver = driverOf(c.engine);
      if (driver?.speakAudio) driver.speakAudio(c, host);
      else notSpoken(c, host);
    },
    engineSendAudio: (c, host) => {
      const driver = driverOf(c.engine);
      if (driver?.sendAudio) driver.sendAudio(c, host);
      else notSpoken(c, host);
    },
  } satisfies CommandHandlers;
}
