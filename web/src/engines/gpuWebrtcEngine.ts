// The GPU worker engine's driver: the user's own worker, reached through the backend's session
// lookup, over WebRTC or a WebP picture stream on a WebSocket. The core chooses its sizes, waits,
// texts and how the worker token travels (`GpuWorkerPlan`), runs the picture stream's flow
// control and computes its telemetry; this file makes the requests, holds the peer connection,
// socket and canvases, and paints.
import type { CoreHost } from '../core/coreHost';
import { GpuConnectOptionsSchema, type CommandOf, type GpuAvatarMode, type GpuWorkerPlan } from '../core/protocol';
import { mediaRegistry } from '../platform/mediaRegistry';
import { streamInfo } from '../platform/mediaDriver';
import { loadPicture, type PictureSource } from '../platform/pictureLoader';
import type { CommandHandlers } from '../platform/commandHandlers';
import type { LiveEngineDriver } from './liveEngineDriver';
import { iceGatheringComplete } from './iceGathering';

type Texts = GpuWorkerPlan['texts'];
type Json = Record<string, unknown>;

// Ends a connect that a disconnect overtook; nobody is told, the core has moved on.
class Overtaken extends Error {}

function fill(text: string, values: { status?: number; base?: string }): string {
  return text.replace('{status}', String(values.status ?? 0)).replace('{base}', values.base ?? '');
}

async function readJson(response: Response): Promise<Json> {
  try {
    const body: unknown = await response.json();
    return body && typeof body === 'object' && !Array.isArray(body) ? (body as Json) : {};
  } catch {
    return {};
  }
}

const text = (value: unknown): string | null => (typeof value === 'string' && value ? value : null);
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const withoutTrailingSlash = (url: string) => url.replace(/\/+$/, '');

// A network failure reads as status 0.
async function request(url: string, init?: RequestInit): Promise<{ status: number; ok: boolean; body: Json }> {
  try {
    const response = await fetch(url, init);
    return { status: response.status, ok: response.ok, body: await readJson(response) };
  } catch {
    return { status: 0, ok: false, body: {} };
  }
}

// How the worker token of the session lookup travels, as the plan says: a header on each request,
// or a query parameter where no header can be sent.
type WorkerAccess = { headers: Record<string, string>; query: string };
const NO_ACCESS: WorkerAccess = { headers: {}, query: '' };

function workerAccess(plan: GpuWorkerPlan, token: string | null): WorkerAccess {
  if (!token) return NO_ACCESS;
  return {
    headers: { [plan.tokenHeader]: plan.tokenHeaderValue.replace('{token}', token) },
    query: `?${encodeURIComponent(plan.tokenParameter)}=${encodeURIComponent(token)}`,
  };
}

// The worker's own reason where it gives one, else ours with the status.
function failure(answer: { status: number; body: Json }, fallback: string, field = 'detail'): Error {
  return new Error(text(answer.body[field]) ?? fill(fallback, { status: answer.status }));
}

// Waits until a remote track has arrived and the connection is up, or fails with the first of
// the connection failing, ICE failing or the wait running out.
function arrivalOf(pc: RTCPeerConnection, plan: GpuWorkerPlan): { arrived: Promise<MediaStream>; cancel(): void } {
  let cancel = () => {};
  const arrived = new Promise<MediaStream>((resolve, reject) => {
    let remote: MediaStream | null = null;
    const timer = setTimeout(() => reject(new Error(plan.texts.iceTimedOut)), plan.arrivalWaitMs);
    cancel = () => clearTimeout(timer);
    const check = () => {
      if (pc.connectionState === 'failed') reject(new Error(plan.texts.peerFailed));
      else if (pc.iceConnectionState === 'failed') reject(new Error(plan.texts.iceFailed));
      else if (
        remote &&
        (pc.connectionState === 'connected' || pc.iceConnectionState === 'connected' || pc.iceConnectionState === 'completed')
      )
        resolve(remote);
      else return;
      clearTimeout(timer);
    };
    pc.addEventListener('track', (e) => {
      remote ??= e.streams[0] ?? new MediaStream([e.track]);
      check();
    });
    pc.addEventListener('connectionstatechange', check);
    pc.addEventListener('iceconnectionstatechange', check);
  });
  arrived.catch(() => {}); // a path that fails earlier never waits for it
  return { arrived, cancel };
}

// The picture scaled to cover (or, with `contain`, to fit) the canvas, centred.
function drawScaled(ctx: CanvasRenderingContext2D, picture: ImageBitmap, contain: boolean): void {
  const { width: W, height: H } = ctx.canvas;
  const scale = (contain ? Math.min : Math.max)(W / picture.width, H / picture.height);
  const w = picture.width * scale;
  const h = picture.height * scale;
  ctx.drawImage(picture, (W - w) / 2, (H - h) / 2, w, h);
}

interface Session {
  generation: number;
  host: CoreHost;
  plan: GpuWorkerPlan;
}

export class GpuWebrtcEngine implements LiveEngineDriver {
  private pc: RTCPeerConnection | null = null;
  private ws: WebSocket | null = null;
  private baseUrl: string | null = null;
  private access = NO_ACCESS;
  private sessionId: string | null = null;
  private clonedVideoTrack: MediaStreamTrack | null = null;
  private cancelArrival = () => {};
  private statsTimer: ReturnType<typeof setInterval> | null = null;
  private wsLoopActive = false;
  private wsRafId: number | null = null;
  private wsSrcVideo: HTMLVideoElement | null = null;
  private wsOutStream: MediaStream | null = null;
  private wsLatestBitmap: ImageBitmap | null = null;
  private sendCtx: CanvasRenderingContext2D | null = null;
  private currentMode: GpuAvatarMode = 'liveportrait';
  private active = false;
  private outputId: string | null = null;
  private session: Session | null = null;
  private readonly unloadHandler = () => this.release();

  connect({ generation, options }: CommandOf<'engineConnect'>, host: CoreHost): void {
    this.release();
    const parsed = GpuConnectOptionsSchema.safeParse(options);
    if (!parsed.success) {
      host.dispatch({ type: 'engineConnectResult', engine: 'gpu', generation, ok: false, error: '', result: null });
      return;
    }
    const session: Session = { generation, host, plan: parsed.data.plan };
    this.session = session;
    this.run(session, parsed.data).then(
      (result) => host.dispatch({ type: 'engineConnectResult', engine: 'gpu', generation, ok: true, error: '', result }),
      (e: unknown) => {
        if (e instanceof Overtaken) return;
        const error = e instanceof Error ? e.message : '';
        host.dispatch({ type: 'engineConnectResult', engine: 'gpu', generation, ok: false, error, result: null });
      },
    );
  }

  disconnect(): void {
    this.release();
  }

  updateAvatar({ generation, call, image }: CommandOf<'engineUpdateAvatar'>, host: CoreHost): void {
    const answer = (ok: boolean, error = '') =>
      host.dispatch({ type: 'engineAvatarUpdated', engine: 'gpu', generation, call, ok, error });
    this.setAvatar(image).then(
      () => answer(true),
      (e: unknown) => answer(false, e instanceof Error ? e.message : ''),
    );
  }

  // Always answered; without a session (stopped meanwhile) as a failure the core drops as stale.
  setMode({ generation, mode }: CommandOf<'engineSetMode'>, host: CoreHost): void {
    const answer = (ok: boolean, error = '') => host.dispatch({ type: 'engineModeSet', engine: 'gpu', generation, mode, ok, error });
    const texts = this.session?.plan.texts;
    if (!texts) return answer(false);
    this.changeMode(mode, texts).then(
      () => answer(true),
      (e: unknown) => answer(false, e instanceof Error ? e.message : ''),
    );
  }

  // Nothing without a worker or a picture; a source that does not load sends nothing.
  async setAvatar(source: PictureSource): Promise<void> {
    const texts = this.session?.plan.texts;
    if (!this.baseUrl || !source || !texts) return;
    const picture = await loadPicture(source);
    if (!picture || !this.baseUrl) return;
    const form = new FormData();
    form.append('image', picture, 'avatar.jpg');
    const answer = await this.toWorker('/api/set-avatar', { method: 'POST', body: form });
    if (!answer.ok) throw failure(answer, texts.avatarFailed);
  }

  // The picture the core let through: the camera's current frame at its size, encoded and sent.
  encodePicture({ generation, width, height, quality }: CommandOf<'gpuStreamEncode'>, host: CoreHost): void {
    const sent = (ok: boolean) => host.dispatch({ type: 'gpuStreamSent', generation, sent: ok });
    const { ws, wsSrcVideo: video, sendCtx: ctx, session } = this;
    if (!ws || !video || !ctx || session?.generation !== generation) return sent(false);
    const { canvas } = ctx;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    ctx.drawImage(video, 0, 0, width, height);
    canvas.toBlob(
      (picture) => {
        const open = picture && this.wsLoopActive && this.ws === ws && ws.readyState === WebSocket.OPEN;
        sent(!!open);
        if (open) ws.send(picture);
      },
      'image/webp',
      quality,
    );
  }

  private async run(session: Session, options: ReturnType<typeof GpuConnectOptionsSchema.parse>) {
    const { plan, host, generation } = session;
    const { texts } = plan;
    const current = <T>(value: T): T => {
      if (this.session !== session) throw new Overtaken();
      return value;
    };
    host.dispatch({ type: 'engineStatus', engine: 'gpu', generation, status: 'connecting' });
    this.currentMode = options.mode;

    const lookup = current(
      await request(`${withoutTrailingSlash(options.vpsUrl)}/api/personalive/session`, {
        headers: { Authorization: `Bearer ${options.authToken}` },
      }),
    );
    const workerUrl = text(lookup.body.baseUrl);
    if (!lookup.ok || !workerUrl) throw failure(lookup, texts.lookupFailed, 'error');
    const base = withoutTrailingSlash(workerUrl);
    this.baseUrl = base;
    this.access = workerAccess(plan, text(lookup.body.workerToken));

    const health = current(await this.toWorker('/health'));
    if (!health.ok) throw new Error(fill(texts.unreachable, { base }));
    const healthGpu = text(health.body.gpu);

    current(await this.changeMode(this.currentMode, texts).catch(() => {}));
    if (options.avatarImageSource) current(await this.setAvatar(options.avatarImageSource));

    const stream = mediaRegistry.get(options.localStream);
    const result = (transport: 'webrtc' | 'ws', offerGpu: string | null) => ({
      transport,
      mode: this.currentMode,
      healthGpu,
      offerGpu,
    });
    if (health.body.wsFastPath !== true) {
      try {
        return result('webrtc', await this.connectNativeWebrtc(session, stream, current));
      } catch (e) {
        if (e instanceof Overtaken) throw e;
        this.cleanupWebrtcOnly();
      }
    }
    await this.connectBinaryWs(session, stream, current);
    return result('ws', null);
  }

  // A request to the worker, with its token.
  private toWorker(path: string, init: RequestInit & { headers?: Record<string, string> } = {}) {
    return request(`${this.baseUrl}${path}`, { ...init, headers: { ...init.headers, ...this.access.headers } });
  }

  private async changeMode(mode: GpuAvatarMode, texts: Texts): Promise<void> {
    this.currentMode = mode;
    if (this.ws?.readyState === WebSocket.OPEN) this.ws.send(`mode:${mode}`);
    if (!this.baseUrl) return;
    const answer = await this.toWorker('/api/set-mode', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ mode }),
    });
    if (!answer.ok) throw failure(answer, texts.modeFailed);
  }

  private showStream(session: Session, stream: MediaStream): void {
    this.outputId = mediaRegistry.register(stream, 'gpu');
    session.host.dispatch({
      type: 'engineRemoteStream',
      engine: 'gpu',
      generation: session.generation,
      stream: streamInfo(this.outputId, stream),
    });
    session.host.dispatch({ type: 'engineStatus', engine: 'gpu', generation: session.generation, status: 'live' });
    window.addEventListener('beforeunload', this.unloadHandler);
  }

  private fail(session: Session, message: string): void {
    const { host, generation } = session;
    host.dispatch({ type: 'engineStatus', engine: 'gpu', generation, status: 'error' });
    host.dispatch({ type: 'engineError', engine: 'gpu', generation, message });
  }

  // Resolves with the card the worker names in its answer.
  private async connectNativeWebrtc(
    session: Session,
    stream: MediaStream | null,
    current: <T>(value: T) => T,
  ): Promise<string | null> {
    const { plan } = session;
    const camera = stream?.getVideoTracks()[0];
    if (!camera) throw new Error(plan.texts.noVideoTrack);
    const clone = camera.clone();
    this.clonedVideoTrack = clone;
    clone
      .applyConstraints({
        width: { ideal: plan.cameraWidth },
        height: { ideal: plan.cameraHeight },
        frameRate: { ideal: plan.cameraFrameRate, max: plan.cameraFrameRate },
      })
      .catch(() => {});
    const pc = new RTCPeerConnection({ iceServers: plan.iceServers.map((urls) => ({ urls })) });
    this.pc = pc;
    const arrival = arrivalOf(pc, plan);
    this.cancelArrival = arrival.cancel;
    pc.addTrack(clone, new MediaStream([clone]));
    await pc.setLocalDescription(await pc.createOffer());
    current(await iceGatheringComplete(pc, plan.gatheringWaitMs));
    const local = pc.localDescription;
    const answer = current(
      await this.toWorker('/api/offer', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ sdp: local?.sdp ?? '', type: local?.type || 'offer' }),
      }),
    );
    if (!answer.ok) throw failure(answer, plan.texts.handshakeFailed);
    this.sessionId = text(answer.body.sessionId);
    await pc.setRemoteDescription({
      sdp: text(answer.body.sdp) ?? '',
      type: (text(answer.body.type) ?? 'answer') as RTCSdpType,
    });
    const remote = current(await arrival.arrived);

    this.active = true;
    this.showStream(session, remote);
    pc.addEventListener('connectionstatechange', () => {
      if (this.active && this.pc === pc && (pc.connectionState === 'failed' || pc.connectionState === 'disconnected')) {
        this.fail(session, plan.texts.peerDisconnected);
      }
    });
    this.statsTimer = setInterval(() => void this.reportStats(session, pc), plan.statsIntervalMs);
    return text(answer.body.gpu);
  }

  private async reportStats(session: Session, pc: RTCPeerConnection): Promise<void> {
    const report = await pc.getStats().catch(() => null);
    if (!report || !this.active || this.pc !== pc) return;
    const stats = { framesPerSecond: null as number | null, frameWidth: null as number | null, frameHeight: null as number | null };
    let roundTripTime: number | null = null;
    report.forEach((entry: Json) => {
      if (entry.type === 'inbound-rtp' && entry.kind === 'video') {
        stats.framesPerSecond = num(entry.framesPerSecond);
        stats.frameWidth = num(entry.frameWidth);
        stats.frameHeight = num(entry.frameHeight);
      }
      if (entry.type === 'candidate-pair' && entry.state === 'succeeded' && num(entry.currentRoundTripTime) !== null) {
        roundTripTime = num(entry.currentRoundTripTime);
      }
    });
    session.host.dispatch({ type: 'gpuPeerStats', generation: session.generation, ...stats, roundTripTime });
  }

  // Tells the worker the peer is gone without waiting, so the request outlives a closing window;
  // the token goes in the address, which keeps it a request that needs no preflight.
  private cleanupWebrtcOnly(): void {
    if (this.baseUrl && this.sessionId) {
      const url = `${this.baseUrl}/api/disconnect/${encodeURIComponent(this.sessionId)}${this.access.query}`;
      fetch(url, { method: 'POST', keepalive: true }).catch(() => {});
    }
    this.sessionId = null;
    this.cancelArrival();
    this.cancelArrival = () => {};
    try {
      this.pc?.close();
    } catch {
      // closing is best effort
    }
    this.pc = null;
    this.clonedVideoTrack?.stop();
    this.clonedVideoTrack = null;
  }

  private async connectBinaryWs(session: Session, stream: MediaStream | null, current: <T>(value: T) => T): Promise<void> {
    const { plan, host, generation } = session;
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    video.play().catch(() => {});
    this.wsSrcVideo = video;

    const output = document.createElement('canvas');
    output.width = plan.outputWidth;
    output.height = plan.outputHeight;
    const ctx = output.getContext('2d');
    this.sendCtx = document.createElement('canvas').getContext('2d');
    if (!ctx || !this.sendCtx) throw new Error(plan.texts.canvasUnavailable);
    const outStream = output.captureStream(plan.outputFrameRate);
    stream?.getAudioTracks().forEach((track) => outStream.addTrack(track.clone()));
    this.wsOutStream = outStream;

    const base = this.baseUrl ?? '';
    const url = `${base.startsWith('https://') ? 'wss://' : 'ws://'}${base.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')}/ws/stream${this.access.query}`;
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    current(
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(plan.texts.streamTimedOut)), plan.streamOpenWaitMs);
        ws.onopen = () => {
          clearTimeout(timer);
          resolve();
        };
        ws.onerror = () => {
          clearTimeout(timer);
          reject(new Error(plan.texts.streamFailed));
        };
      }),
    );
    ws.onerror = null;
    ws.onmessage = (e: MessageEvent) => {
      host.dispatch({ type: 'gpuStreamAnswer', generation });
      if (!(e.data instanceof ArrayBuffer)) return;
      createImageBitmap(new Blob([e.data], { type: 'image/webp' })).then(
        (picture) => {
          if (!this.wsLoopActive || this.ws !== ws) return picture.close();
          this.wsLatestBitmap?.close();
          this.wsLatestBitmap = picture;
          this.paintPicture(ctx, picture, plan);
          host.dispatch({ type: 'gpuStreamPicture', generation, width: picture.width, height: picture.height });
        },
        () => {}, // an answer that is no picture keeps the last one
      );
    };
    ws.onclose = () => {
      if (!this.active || this.ws !== ws) return;
      this.wsLoopActive = false;
      this.fail(session, plan.texts.streamClosed);
    };

    this.active = true;
    this.wsLoopActive = true;
    this.showStream(session, outStream);
    const frame = () => {
      if (!this.wsLoopActive || this.ws !== ws) return;
      const ready = video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA && video.videoWidth > 0;
      // Until the worker's first picture the camera is shown as it is.
      if (ready && !this.wsLatestBitmap) ctx.drawImage(video, 0, 0, output.width, output.height);
      host.dispatch({
        type: 'gpuStreamFrame',
        generation,
        socketOpen: ws.readyState === WebSocket.OPEN,
        cameraWidth: ready ? video.videoWidth : 0,
        cameraHeight: ready ? video.videoHeight : 0,
        bufferedBytes: ws.bufferedAmount,
      });
      this.wsRafId = requestAnimationFrame(frame);
    };
    this.wsRafId = requestAnimationFrame(frame);
  }

  // Painted once per picture: the canvas keeps it until the next. A picture that is not 16:9
  // is fitted over a darkened, blurred copy of itself that covers the canvas.
  private paintPicture(ctx: CanvasRenderingContext2D, picture: ImageBitmap, plan: GpuWorkerPlan): void {
    const { width: W, height: H } = ctx.canvas;
    if (Math.abs(picture.width / Math.max(1, picture.height) - 16 / 9) > plan.aspectTolerance) {
      ctx.save();
      ctx.filter = plan.backdropFilter;
      drawScaled(ctx, picture, false);
      ctx.restore();
      drawScaled(ctx, picture, true);
    } else {
      ctx.drawImage(picture, 0, 0, W, H);
    }
  }

  // Safe in any state and more than once.
  private release(): void {
    this.session = null;
    this.active = false;
    this.wsLoopActive = false;
    window.removeEventListener('beforeunload', this.unloadHandler);
    if (this.statsTimer !== null) clearInterval(this.statsTimer);
    this.statsTimer = null;
    if (this.wsRafId !== null) cancelAnimationFrame(this.wsRafId);
    this.wsRafId = null;
    this.cleanupWebrtcOnly();
    try {
      this.ws?.close();
    } catch {
      // closing is best effort
    }
    this.ws = null;
    if (this.wsSrcVideo) this.wsSrcVideo.srcObject = null;
    this.wsSrcVideo = null;
    this.wsOutStream?.getTracks().forEach((track) => track.stop());
    this.wsOutStream = null;
    this.wsLatestBitmap?.close();
    this.wsLatestBitmap = null;
    this.sendCtx = null;
    if (this.outputId) mediaRegistry.forget(this.outputId);
    this.outputId = null;
    this.baseUrl = null;
    this.access = NO_ACCESS;
  }
}

// One engine for the window, as the studio holds one of each.
export const gpuWebrtcEngine = new GpuWebrtcEngine();

// The GPU engine's own commands: the worker mode and the pictures the core lets through.
export function gpuWorkerDriver(engine: GpuWebrtcEngine = gpuWebrtcEngine) {
  return {
    engineSetMode: (c, host) => engine.setMode(c, host),
    gpuStreamEncode: (c, host) => engine.encodePicture(c, host),
  } satisfies CommandHandlers;
}
