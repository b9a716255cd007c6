// Voice output, the speech recogniser, phrase capture and the level meter are driven from these
// commands. Their drivers arrive with those features; until then there is no audio element,
// recogniser or meter for the commands to act on.
import type { CommandHandlers } from '../studio/platformCommands';

export function voiceDriver() {
  const nothingToActOn = () => {};
  return {
    voiceUnlock: nothingToActOn,
    voiceStopAll: nothingToActOn,
    speechCaptureStop: nothingToActOn,
    avatarVoiceStart: nothingToActOn,
    micMeterStart: nothingToActOn,
    micMeterStop: nothingToActOn,
  } satisfies CommandHandlers;
}
