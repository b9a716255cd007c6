// An engine whose client is not part of this build: a connect is answered as a failure
// without a message, so the studio shows its own fall-back text for that engine.
import type { LiveEngineDriver } from './liveEngineDriver';

export function unavailableEngine(): LiveEngineDriver {
  return {
    connect: ({ engine, generation }, host) =>
      host.dispatch({ type: 'engineConnectResult', engine, generation, ok: false, error: '', result: null }),
    disconnect: () => {
      // nothing was connected
    },
    // Live updates only reach a connected engine, and this one never connects.
    updatePrompt: ({ engine, generation, call }, host) =>
      host.dispatch({ type: 'enginePromptUpdated', engine, generation, call, ok: false, error: 'not connected' }),
    updateAvatar: ({ engine, generation, call }, host) =>
      host.dispatch({ type: 'engineAvatarUpdated', engine, generation, call, ok: false, error: 'not connected' }),
    updateBackground: ({ engine, generation, call }, host) =>
      host.dispatch({ type: 'engineBackgroundUpdated', engine, generation, call, ok: false, error: 'not connected' }),
    relockPose: ({ engine, generation }, host) =>
      host.dispatch({ type: 'enginePoseRelocked', engine, generation, ok: false, anchored: false, error: 'not connected' }),
  };
}
