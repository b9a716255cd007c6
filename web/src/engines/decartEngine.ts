// The Decart engine's driver: the Decart kit's realtime session on the camera stream. The core
// resolves the credential, picks the model definition and computes the telemetry; this file
// opens the session, forwards its stream, states, statistics and errors, and applies live
// prompt and picture changes.
import { createDecartClient, type RealTimeClient, type WebRTCStats } from '@decartai/sdk';
import type { CoreHost } from '../core/coreHost';
import { DecartConnectOptionsSchema, type CommandOf } from '../core/protocol';
import { streamInfo } from '../platform/mediaDriver';
import { mediaRegistry } from '../platform/mediaRegistry';
import { loadPicture } from '../platform/pictureLoader';
import { kitTestUrl } from './kitTestOverrides';
import type { LiveEngineDriver } from './liveEngineDriver';

const messageOf = (e: unknown): string =>
  e instanceof Error ? e.message : typeof e === 'string' ? e : '';

export class DecartLiveEngine implements LiveEngineDriver {
  private rtClient: RealTimeClient | null = null;
  private outputId: string | null = null;
  // Every connect and disconnect moves it: a session that opens after either is closed at once.
  private attempt = 0;
  private readonly unloadHandler = () => this.release();

  connect({ generation, options }: CommandOf<'engineConnect'>, host: CoreHost): void {
    this.release();
    const attempt = this.attempt;
    const fail = (error: string) =>
      host.dispatch({ type: 'engineConnectResult', engine: 'decart', generation, ok: false, error, result: null });
    const parsed = DecartConnectOptionsSchema.safeParse(options);
    if (!parsed.success) return fail('');
    const o = parsed.data;
    // The page may close while the kit is still connecting; the session must not outlive it.
    window.addEventListener('beforeunload', this.unloadHandler);
    window.addEventListener('pagehide', this.unloadHandler);
    const current = () => attempt === this.attempt;
    this.open(o, generation, host, current).then(
      (session) => {
        if (!current()) {
          try {
            session.disconnect();
          } catch {
            // closing is best effort
          }
          return;
        }
        this.rtClient = session;
        session.on('stats', (stats: WebRTCStats) => {
          if (!current()) return;
          host.dispatch({
            type: 'engineStats',
            engine: 'decart',
            generation,
            framesPerSecond: stats.video?.framesPerSecond ?? null,
            roundTripTimeSec: stats.connection?.currentRoundTripTime ?? null,
          });
        });
        session.on('error', (error) => {
          if (current()) host.dispatch({ type: 'engineError', engine: 'decart', generation, message: messageOf(error) });
        });
        host.dispatch({ type: 'engineConnectResult', engine: 'decart', generation, ok: true, error: '', result: null });
      },
      (e: unknown) => {
        if (current()) fail(messageOf(e));
      },
    );
  }

  private async open(
    o: ReturnType<typeof DecartConnectOptionsSchema.parse>,
    generation: number,
    host: CoreHost,
    current: () => boolean,
  ): Promise<RealTimeClient> {
    const stream = mediaRegistry.get(o.localStream);
    if (!stream) throw new Error('');
    const image = o.avatarImage ? await loadPicture(o.avatarImage) : null;
    const initialState = {
      ...(o.prompt ? { prompt: { text: o.prompt.text, enhance: o.prompt.enhance } } : {}),
      ...(image ? { image } : {}),
    };
    const client = createDecartClient({
      apiKey: o.apiKey,
      telemetry: false,
      ...(kitTestUrl('decartRealtimeBaseUrl') ? { realtimeBaseUrl: kitTestUrl('decartRealtimeBaseUrl') } : {}),
    });
    return client.realtime.connect(stream, {
      model: o.model,
      mirror: o.mirror,
      initialState,
      onRemoteStream: (remote: MediaStream) => {
        if (!current()) return;
        // The kit hands a new stream as each remote track arrives; the tracks are its own.
        if (this.outputId) mediaRegistry.forget(this.outputId);
        this.outputId = mediaRegistry.register(remote, 'decart');
        host.dispatch({
          type: 'engineRemoteStream',
          engine: 'decart',
          generation,
          stream: streamInfo(this.outputId, remote),
        });
      },
      onConnectionChange: (state) => {
        if (current()) host.dispatch({ type: 'engineStatus', engine: 'decart', generation, status: String(state) });
      },
    });
  }

  disconnect(): void {
    this.release();
  }

  updatePrompt({ generation, call, prompt, enhancePrompt }: CommandOf<'engineUpdatePrompt'>, host: CoreHost): void {
    const answer = (ok: boolean, error = '') =>
      host.dispatch({ type: 'enginePromptUpdated', engine: 'decart', generation, call, ok, error });
    const session = this.rtClient;
    if (!session?.isConnected()) return answer(false, 'not connected');
    session.setPrompt(prompt, { enhance: enhancePrompt }).then(
      () => answer(true),
      (e: unknown) => answer(false, messageOf(e)),
    );
  }

  // The picture, then the composed prompt that goes with it: without the prompt the old look
  // would keep running on the new face.
  updateAvatar({ generation, call, image, prompt, enhancePrompt }: CommandOf<'engineUpdateAvatar'>, host: CoreHost): void {
    const answer = (ok: boolean, error = '') =>
      host.dispatch({ type: 'engineAvatarUpdated', engine: 'decart', generation, call, ok, error });
    const session = this.rtClient;
    if (!session?.isConnected()) return answer(false, 'not connected');
    (async () => {
      // None clears the reference picture; a source that does not load is a failure.
      const picture = image ? await loadPicture(image) : null;
      if (image && !picture) throw new Error('');
      await session.setImage(picture);
      if (prompt?.trim()) await session.setPrompt(prompt, { enhance: enhancePrompt });
    })().then(
      () => answer(true),
      (e: unknown) => answer(false, messageOf(e)),
    );
  }

  isConnected(): boolean {
    return this.rtClient?.isConnected() ?? false;
  }

  // Finishes at once: the kit's disconnect is synchronous.
  private release(): void {
    ++this.attempt;
    window.removeEventListener('beforeunload', this.unloadHandler);
    window.removeEventListener('pagehide', this.unloadHandler);
    const session = this.rtClient;
    this.rtClient = null;
    if (this.outputId) mediaRegistry.forget(this.outputId);
    this.outputId = null;
    try {
      session?.disconnect();
    } catch {
      // closing is best effort
    }
  }
}

export const decartLiveEngine = new DecartLiveEngine();
