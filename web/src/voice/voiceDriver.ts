// Voice output, the speech recogniser, phrase capture, the level meter and the peer link are
// driven from these commands. Their drivers arrive with those features; until then there is no
// audio element, recogniser, meter or peer connection for the commands to act on.
import type { CommandHandlers } from '../studio/platformCommands';

export function voiceAndPeerDriver() {
  const nothingToActOn = () => {};
  return {
    voiceUnlock: nothingToActOn,
    voiceStopAll: nothingToActOn,
    speechCaptureStop: nothingToActOn,
    avatarVoiceStart: nothingToActOn,
    micMeterStart: nothingToActOn,
    micMeterStop: nothingToActOn,
    peerReplaceStream: nothingToActOn,
  } satisfies CommandHandlers;
}
