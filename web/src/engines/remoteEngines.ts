// The cloud and GPU engines. Their client drivers are not part of this build yet: a connect
// is answered as a failure without a message, so the studio shows its own fall-back text.
import type { CommandHandlers } from '../studio/platformCommands';

export function remoteEnginesDriver() {
  return {
    engineConnect: ({ engine, generation }, host) =>
      host.dispatch({ type: 'engineConnectResult', engine, generation, ok: false, error: '', result: null }),
    engineDisconnect: () => {
      // nothing was connected
    },
    // Live updates only ever reach a connected engine, and none connects in this build.
    engineUpdatePrompt: ({ engine, generation, call }, host) =>
      host.dispatch({ type: 'enginePromptUpdated', engine, generation, call, ok: false, error: 'not connected' }),
    engineUpdateAvatar: ({ engine, generation, call }, host) =>
      host.dispatch({ type: 'engineAvatarUpdated', engine, generation, call, ok: false, error: 'not connected' }),
    engineUpdateBackground: ({ engine, generation, call }, host) =>
      host.dispatch({ type: 'engineBackgroundUpdated', engine, generation, call, ok: false, error: 'not connected' }),
    engineRelockPose: ({ engine, generation }, host) =>
      host.dispatch({ type: 'enginePoseRelocked', engine, generation, ok: false, anchored: false, error: 'not connected' }),
  } satisfies CommandHandlers;
}
