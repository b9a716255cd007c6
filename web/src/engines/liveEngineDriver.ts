// What a live engine's driver does for the core. Its own file, so the drivers and the table
// that hands each its commands (`liveEngines.ts`) do not import each other.
import type { CommandOf } from '../core/protocol';
import type { CoreHost } from '../core/coreHost';

export interface LiveEngineDriver {
  // Answers with `engineConnectResult`, then reports through the engine events (the cloud
  // engine's Eden path answers `edenTrackCloned`: the core runs the rest of its connect).
  connect(command: CommandOf<'engineConnect'>, host: CoreHost): void;
  // Safe on an engine that is not connected.
  disconnect(command: CommandOf<'engineDisconnect'>, host: CoreHost): void;
  // The rest is what an engine may offer: the live updates, each only while it is connected,
  // and speech. What an engine leaves out is answered as not offered, in `liveEnginesDriver`.
  // Engines that confirm a new prompt answer `enginePromptUpdated`.
  updatePrompt?(command: CommandOf<'engineUpdatePrompt'>, host: CoreHost): void;
  // Answers with `engineAvatarUpdated`.
  updateAvatar?(command: CommandOf<'engineUpdateAvatar'>, host: CoreHost): void;
  // Answers with `engineBackgroundUpdated`.
  updateBackground?(command: CommandOf<'engineUpdateBackground'>, host: CoreHost): void;
  // Answers with `enginePoseRelocked`.
  relockPose?(command: CommandOf<'engineRelockPose'>, host: CoreHost): void;
  // Engines that speak clips: decode one (answering `engineAudioDecoded`), then send the PCM the
  // core made of it (answering `engineAudioSpoken`).
  speakAudio?(command: CommandOf<'engineSpeakAudio'>, host: CoreHost): void;
  sendAudio?(command: CommandOf<'engineSendAudio'>, host: CoreHost): void;
}
