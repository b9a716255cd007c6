// The cloud and GPU engines. Their client drivers are not part of this build yet: a connect
// is answered as a failure without a message, so the studio shows its own fall-back text.
import type { CommandHandlers } from '../studio/platformCommands';

export function remoteEnginesDriver() {
  return {
    engineConnect: ({ engine, generation }, host) => {
      queueMicrotask(() =>
        host.dispatch({ type: 'engineConnectResult', engine, generation, ok: false, error: '', result: null }),
      );
    },
    engineDisconnect: () => {
      // nothing was connected
    },
  } satisfies CommandHandlers;
}
