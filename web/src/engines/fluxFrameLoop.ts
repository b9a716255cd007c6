// The cloud engine's Flux frame loop: square camera pictures sent one at a time, with the look
// prompt, over the fal kit's realtime connection, and each returned picture painted on the output
// canvas whose capture stream is the live output. The core decides which picture goes when, gives
// up on unanswered ones, computes the telemetry and mints the kit's tokens through the backend
// (`FluxLoopPlan`, `fluxFrameSend`, `fluxTokenMinted`); this file holds the connection, the
// camera's video, the canvases and the decoded pictures.
import { ApiError, createFalClient } from '@fal-ai/client';
import type { CoreHost } from '../core/coreHost';
import { FluxLoopPlanSchema, type CommandOf, type FluxLoopPlan } from '../core/protocol';
import { mediaRegistry } from '../platform/mediaRegistry';
import { streamInfo } from '../platform/mediaDriver';
import type { CommandHandlers } from '../platform/commandHandlers';
import type { LiveEngineDriver } from './liveEngineDriver';

type Connection = { send(input: unknown): void; close(): void };
type Json = Record<string, unknown>;

interface Session {
  generation: number;
  host: CoreHost;
  plan: FluxLoopPlan;
}

// The kit reports a socket closed by the other side (any code but a normal closure) as an error
// with this text; the loop treats it as a close, which only frees the picture in flight.
const KIT_CLOSE_TEXT = 'Error closing the connection:';

function errorMessage(error: unknown): string {
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message;
  return typeof error === 'string' ? error : '';
}

// The first result picture as a file: its bytes (as msgpack gives them, or as a plain list) or
// its address fetched; none when it has neither.
async function resultPicture(result: unknown, defaultType: string): Promise<Blob | null> {
  const images = (result as Json | null)?.images;
  const first = Array.isArray(images) ? (images[0] as Json | undefined) : undefined;
  if (!first || typeof first !== 'object') return null;
  const { content, content_type: type, url } = first;
  if (content !== undefined && content !== null) {
    const bytes =
      content instanceof Uint8Array
        ? content
        : content instanceof ArrayBuffer
          ? new Uint8Array(content)
          : Array.isArray(content)
            ? Uint8Array.from(content as number[])
            : typeof content === 'string'
              ? Uint8Array.from(atob(content), (c) => c.charCodeAt(0))
              : null;
    if (!bytes) return null;
    return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: typeof type === 'string' && type ? type : defaultType });
  }
  if (typeof url === 'string' && url) {
    const response = await fetch(url);
    return response.ok ? response.blob() : null;
  }
  return null;
}

// The picture scaled to cover (or, with `contain`, to fit) the canvas, centred.
function drawScaled(ctx: CanvasRenderingContext2D, picture: CanvasImageSource, width: number, height: number, contain: boolean) {
  const { width: W, height: H } = ctx.canvas;
  const scale = (contain ? Math.min : Math.max)(W / width, H / height);
  ctx.drawImage(picture, (W - width * scale) / 2, (H - height * scale) / 2, width * scale, height * scale);
}

export class FluxFrameLoopEngine implements LiveEngineDriver {
  private connection: Connection | null = null;
  private fluxPrompt = '';
  private fluxRunning = false;
  private fluxLoopTimer: ReturnType<typeof setInterval> | null = null;
  private fluxRafId: number | null = null;
  private fluxSourceVideo: HTMLVideoElement | null = null;
  private fluxOutputCanvas: HTMLCanvasElement | null = null;
  private fluxOutputStream: MediaStream | null = null;
  private fluxLatestBitmap: ImageBitmap | null = null;
  // The latest picture already laid over its blurred backdrop: a canvas filter costs far more
  // than a copy without a GPU, so it runs once per picture and every frame only copies this.
  private composed: HTMLCanvasElement | null = null;
  private backdrop: HTMLCanvasElement | null = null;
  private inputCtx: CanvasRenderingContext2D | null = null;
  private outputId: string | null = null;
  private session: Session | null = null;
  private unloadRegistered = false;
  private nextTicket = 0;
  private readonly tokenWaits = new Map<number, { resolve(token: string): void; reject(error: Error): void }>();
  private readonly unloadHandler = () => this.release();

  connect({ generation, options }: CommandOf<'engineConnect'>, host: CoreHost): void {
    this.release();
    const answer = (ok: boolean, error = '') =>
      host.dispatch({ type: 'engineConnectResult', engine: 'cloud', generation, ok, error, result: ok ? 'flux' : null });
    const plan = FluxLoopPlanSchema.safeParse(options.flux);
    if (!plan.success) return answer(false);
    try {
      this.open({ generation, host, plan: plan.data }, options);
    } catch (e) {
      this.release();
      return answer(false, errorMessage(e));
    }
    answer(true);
  }

  disconnect(): void {
    this.release();
  }

  // The next request carries the new prompt; nothing is sent for it.
  updatePrompt({ prompt }: CommandOf<'engineUpdatePrompt'>): void {
    this.setPrompt(prompt);
  }

  // The loop sends no avatar picture: only a given prompt changes anything.
  updateAvatar({ generation, call, prompt }: CommandOf<'engineUpdateAvatar'>, host: CoreHost): void {
    if (prompt?.trim()) this.setPrompt(prompt);
    host.dispatch({ type: 'engineAvatarUpdated', engine: 'cloud', generation, call, ok: true, error: '' });
  }

  // The loop paints no background: the change is done, and the core keeps it for the next Go Live.
  updateBackground({ generation, call }: CommandOf<'engineUpdateBackground'>, host: CoreHost): void {
    host.dispatch({ type: 'engineBackgroundUpdated', engine: 'cloud', generation, call, ok: true, error: '' });
  }

  // Nothing to re-anchor: answered as a reset without a new anchor.
  relockPose({ generation }: CommandOf<'engineRelockPose'>, host: CoreHost): void {
    host.dispatch({ type: 'enginePoseRelocked', engine: 'cloud', generation, ok: true, anchored: false, error: '' });
  }

  // The picture the core let through: the camera's centre square drawn into the input canvas,
  // encoded and sent with the current prompt.
  sendFrame({ generation, cropX, cropY, cropSide, quality, fields }: CommandOf<'fluxFrameSend'>, host: CoreHost): void {
    const sent = (ok: boolean) => host.dispatch({ type: 'fluxFrameSent', generation, sent: ok });
    const { connection, fluxSourceVideo: video, inputCtx: ctx } = this;
    if (!this.fluxRunning || this.session?.generation !== generation || !connection || !video || !ctx) return sent(false);
    if (video.readyState < HTMLMediaElement.HAVE_CURRENT_DATA || video.videoWidth === 0) return sent(false);
    const side = ctx.canvas.width;
    ctx.drawImage(video, cropX, cropY, cropSide, cropSide, 0, 0, side, side);
    const imageUrl = ctx.canvas.toDataURL('image/jpeg', quality);
    try {
      connection.send({ prompt: this.fluxPrompt, image_url: imageUrl, ...fields });
    } catch {
      return sent(false);
    }
    sent(true);
  }

  // The core's answer to the kit's token request.
  tokenMinted({ ticket, ok, token, error }: CommandOf<'fluxTokenMinted'>): void {
    const wait = this.tokenWaits.get(ticket);
    if (!wait) return;
    this.tokenWaits.delete(ticket);
    if (ok) wait.resolve(token);
    else wait.reject(new Error(error));
  }

  private setPrompt(prompt: string): void {
    this.fluxPrompt = prompt.trim() || (this.session?.plan.defaultPrompt ?? '');
  }

  private open(session: Session, options: Json): void {
    const { plan, host, generation } = session;
    this.session = session;
    const fal = createFalClient();
    host.dispatch({ type: 'engineStatus', engine: 'cloud', generation, status: 'connecting' });
    this.setPrompt(typeof options.prompt === 'string' ? options.prompt : '');
    const camera = mediaRegistry.get(typeof options.localStream === 'string' ? options.localStream : null);

    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = camera;
    video.play().catch(() => {});
    this.fluxSourceVideo = video;

    const input = document.createElement('canvas');
    input.width = input.height = plan.inputSide;
    const output = document.createElement('canvas');
    output.width = plan.outputWidth;
    output.height = plan.outputHeight;
    const inputCtx = input.getContext('2d');
    const ctx = output.getContext('2d');
    if (!inputCtx || !ctx) throw new Error(plan.canvasUnavailableText);
    this.inputCtx = inputCtx;
    this.fluxOutputCanvas = output;
    const stream = output.captureStream(plan.outputFrameRate);
    camera?.getAudioTracks().forEach((track) => stream.addTrack(track.clone()));
    this.fluxOutputStream = stream;

    this.connection = fal.realtime.connect(plan.endpoint, {
      connectionKey: `${plan.connectionKeyPrefix}${crypto.randomUUID()}`,
      throttleInterval: plan.throttleIntervalMs,
      tokenProvider: (app: string) => this.mintToken(session, app),
      onResult: (result: unknown) => this.onResult(session, result),
      onError: (error: unknown) => this.onError(session, error),
    }) as Connection;
    this.fluxRunning = true;
    this.registerUnloadCleanup();

    this.outputId = mediaRegistry.register(stream, 'flux');
    host.dispatch({ type: 'engineRemoteStream', engine: 'cloud', generation, stream: streamInfo(this.outputId, stream) });
    host.dispatch({ type: 'engineStatus', engine: 'cloud', generation, status: 'live' });

    const paint = () => {
      if (!this.fluxRunning || this.fluxOutputCanvas !== output) return;
      this.paint(ctx, video, plan);
      this.fluxRafId = requestAnimationFrame(paint);
    };
    this.fluxRafId = requestAnimationFrame(paint);
    this.pump(session);
    this.fluxLoopTimer = setInterval(() => this.pump(session), plan.pumpIntervalMs);
  }

  private registerUnloadCleanup(): void {
    if (this.unloadRegistered) return;
    this.unloadRegistered = true;
    window.addEventListener('beforeunload', this.unloadHandler);
    window.addEventListener('pagehide', this.unloadHandler);
  }

  private current(session: Session): boolean {
    return this.fluxRunning && this.session === session;
  }

  private pump(session: Session): void {
    if (!this.current(session) || !this.connection) return;
    const video = this.fluxSourceVideo;
    const ready = !!video && video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA && video.videoWidth > 0;
    session.host.dispatch({
      type: 'fluxFrameTick',
      generation: session.generation,
      cameraWidth: ready ? video.videoWidth : 0,
      cameraHeight: ready ? video.videoHeight : 0,
    });
  }

  // Asked of the core, which answers with `fluxTokenMinted`; a refusal it has already shown.
  private mintToken(session: Session, app: string): Promise<string> {
    if (!this.current(session)) return Promise.reject(new Error('stopped'));
    const ticket = ++this.nextTicket;
    const minted = new Promise<string>((resolve, reject) => this.tokenWaits.set(ticket, { resolve, reject }));
    session.host.dispatch({ type: 'fluxTokenNeeded', generation: session.generation, ticket, app });
    return minted;
  }

  private onResult(session: Session, result: unknown): void {
    if (!this.current(session)) return;
    session.host.dispatch({ type: 'fluxFrameResult', generation: session.generation });
    const { defaultContentType } = session.plan;
    void resultPicture(result, defaultContentType)
      .then((picture) => (picture && this.current(session) ? createImageBitmap(picture) : null))
      .then((bitmap) => {
        if (!bitmap) return;
        if (!this.current(session)) return bitmap.close();
        this.fluxLatestBitmap?.close();
        this.fluxLatestBitmap = bitmap;
        this.compose(bitmap, session.plan);
      })
      .catch(() => {}); // a picture that does not load keeps the last one
  }

  private onError(session: Session, error: unknown): void {
    if (!this.current(session)) return;
    const message = errorMessage(error);
    const closed = error instanceof ApiError && message.startsWith(KIT_CLOSE_TEXT);
    session.host.dispatch(
      closed
        ? { type: 'fluxConnectionClosed', generation: session.generation }
        : { type: 'fluxFrameError', generation: session.generation, message },
    );
  }

  // The picture fitted over a darkened, blurred copy of itself that covers the canvas. The copy
  // is blurred small (the plan's scale and filter) and stretched over the canvas.
  private compose(bitmap: ImageBitmap, plan: FluxLoopPlan): void {
    const composed = (this.composed ??= document.createElement('canvas'));
    composed.width = plan.outputWidth;
    composed.height = plan.outputHeight;
    const backdrop = (this.backdrop ??= document.createElement('canvas'));
    backdrop.width = Math.max(1, Math.round(plan.outputWidth * plan.backdropScale));
    backdrop.height = Math.max(1, Math.round(plan.outputHeight * plan.backdropScale));
    const ctx = composed.getContext('2d');
    const small = backdrop.getContext('2d');
    if (!ctx || !small) return;
    small.fillStyle = plan.background;
    small.fillRect(0, 0, backdrop.width, backdrop.height);
    small.filter = plan.backdropFilter;
    drawScaled(small, bitmap, bitmap.width, bitmap.height, false);
    ctx.drawImage(backdrop, 0, 0, composed.width, composed.height);
    drawScaled(ctx, bitmap, bitmap.width, bitmap.height, true);
  }

  // Once per animation frame, so the output keeps its frame rate whatever the generation rate:
  // the latest picture, or until the first one the camera itself covering the canvas, else the
  // background alone. Each covers the whole canvas (the composed picture has the background
  // under it), so one draw a frame is enough.
  private paint(ctx: CanvasRenderingContext2D, video: HTMLVideoElement, plan: FluxLoopPlan): void {
    if (this.fluxLatestBitmap && this.composed) {
      ctx.drawImage(this.composed, 0, 0);
    } else if (video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA && video.videoWidth > 0) {
      drawScaled(ctx, video, video.videoWidth, video.videoHeight, false);
    } else {
      ctx.fillStyle = plan.background;
      ctx.fillRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    }
  }

  // Safe in any state and more than once.
  private release(): void {
    this.fluxRunning = false;
    this.session = null;
    if (this.fluxLoopTimer !== null) clearInterval(this.fluxLoopTimer);
    this.fluxLoopTimer = null;
    if (this.fluxRafId !== null) cancelAnimationFrame(this.fluxRafId);
    this.fluxRafId = null;
    this.fluxLatestBitmap?.close();
    this.fluxLatestBitmap = null;
    this.composed = null;
    this.backdrop = null;
    this.fluxOutputStream?.getTracks().forEach((track) => track.stop());
    this.fluxOutputStream = null;
    if (this.outputId) mediaRegistry.forget(this.outputId);
    this.outputId = null;
    if (this.fluxSourceVideo) {
      this.fluxSourceVideo.pause();
      this.fluxSourceVideo.srcObject = null;
    }
    this.fluxSourceVideo = null;
    this.fluxOutputCanvas = null;
    this.inputCtx = null;
    if (this.unloadRegistered) {
      window.removeEventListener('beforeunload', this.unloadHandler);
      window.removeEventListener('pagehide', this.unloadHandler);
      this.unloadRegistered = false;
    }
    const connection = this.connection;
    this.connection = null;
    try {
      connection?.close();
    } catch {
      // closing is best effort
    }
    for (const wait of this.tokenWaits.values()) wait.reject(new Error('stopped'));
    this.tokenWaits.clear();
  }
}

// One engine for the window, as the studio holds one of each.
export const fluxFrameLoopEngine = new FluxFrameLoopEngine();

// The frame loop's own commands: the pictures the core lets through and the tokens it mints.
export function fluxFrameLoopDriver(engine: FluxFrameLoopEngine = fluxFrameLoopEngine) {
  return {
    fluxFrameSend: (c, host) => engine.sendFrame(c, host),
    fluxTokenMinted: (c) => engine.tokenMinted(c),
  } satisfies CommandHandlers;
}
