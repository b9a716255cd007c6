// The cloud live engine's driver. The connect options name the path the endpoint opens: the Flux
// frame loop is its own driver, handed in; the Eden stream's platform work is here — the cloned
// camera track, the camera frame and shrunk pictures, the posts to the backend and the session's
// peer connection (through an `EdenTransport`) — while the core decides what is asked and sent,
// and when, fal's bridge calls included.
import type { CoreHost } from '../core/coreHost';
import type { CommandOf, EdenPlan } from '../core/protocol';
import { blobRegistry } from '../platform/blobRegistry';
import { mediaRegistry } from '../platform/mediaRegistry';
import { streamInfo } from '../platform/mediaDriver';
import { loadPicture } from '../platform/pictureLoader';
import type { CommandHandlers } from '../platform/commandHandlers';
import { postWithDataUrls } from '../talkingVideo/talkingVideoDriver';
import { webrtcEdenTransport, type EdenPeer, type EdenTransport } from './edenTransport';
import type { LiveEngineDriver } from './liveEngineDriver';

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function toJpeg(canvas: HTMLCanvasElement, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
}

// One frame of the stream as a JPEG no wider than the plan says, or null.
async function grabCameraFrame(stream: MediaStream, plan: EdenPlan): Promise<Blob | null> {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  try {
    video.srcObject = stream;
    void video.play().catch(() => {});
    for (let waited = 0; waited < plan.frameWaitMs && !(video.readyState >= 2 && video.videoWidth > 0); waited += plan.framePollMs)
      await sleep(plan.framePollMs);
    if (!video.videoWidth || !video.videoHeight) return null;
    await sleep(plan.frameSettleMs);
    const scale = Math.min(1, plan.frameMaxWidth / video.videoWidth);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(plan.frameMinSide, Math.round((video.videoWidth * scale) / 2) * 2);
    canvas.height = Math.max(plan.frameMinSide, Math.round((video.videoHeight * scale) / 2) * 2);
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    return await toJpeg(canvas, plan.frameQuality);
  } catch {
    return null;
  } finally {
    video.pause();
    video.srcObject = null;
  }
}

// The picture no larger than the plan says on its longer side; the picture itself when it does
// not decode or cannot be drawn.
async function shrinkPicture(picture: Blob, plan: EdenPlan): Promise<Blob> {
  try {
    const bitmap = await createImageBitmap(picture);
    const scale = Math.min(1, plan.shrinkMaxSide / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(plan.shrinkMinSide, Math.round(bitmap.width * scale));
    canvas.height = Math.max(plan.shrinkMinSide, Math.round(bitmap.height * scale));
    const context = canvas.getContext('2d');
    if (!context) return picture;
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    return (await toJpeg(canvas, plan.shrinkQuality)) ?? picture;
  } catch {
    return picture;
  }
}

async function shrunk(source: string | null, plan: EdenPlan): Promise<string | null> {
  const picture = await loadPicture(source);
  return picture ? blobRegistry.register(await shrinkPicture(picture, plan)) : null;
}

// The Eden stream's platform side, one for the window.
class EdenDriver {
  private generation = -1;
  private plan: EdenPlan | null = null;
  private clonedTrack: MediaStreamTrack | null = null;
  private directStream: MediaStream | null = null;
  private sessions = new Map<number, EdenPeer>();
  private outputs: string[] = [];
  private host: CoreHost | null = null;
  private readonly unloadHandler = () => this.host?.dispatch({ type: 'edenPageClosing', generation: this.generation });
  private unloadRegistered = false;

  constructor(private readonly transport: EdenTransport) {}

  // The direct stream: a clone of the camera's first video track, asked for the plan's size.
  start({ generation, options }: CommandOf<'engineConnect'>, host: CoreHost): void {
    this.release();
    this.generation = generation;
    this.host = host;
    this.plan = options.edenPlan as EdenPlan;
    const camera = mediaRegistry.get(options.localStream as string | null)?.getVideoTracks()[0];
    if (camera) {
      this.clonedTrack = camera.clone();
      const { trackWidth, trackHeight, trackFrameRate } = this.plan;
      void this.clonedTrack
        .applyConstraints({ width: { ideal: trackWidth }, height: { ideal: trackHeight }, frameRate: { ideal: trackFrameRate } })
        .catch(() => {});
      this.directStream = new MediaStream([this.clonedTrack]);
    }
    host.dispatch({ type: 'edenTrackCloned', generation, ok: camera !== undefined });
  }

  takePictures({ generation, call, frame, avatar, background }: CommandOf<'edenTakePictures'>, host: CoreHost): void {
    const plan = this.plan;
    const stream = this.directStream;
    const none = Promise.resolve(null);
    void Promise.all([
      frame && stream && plan ? grabCameraFrame(stream, plan).then((b) => (b ? blobRegistry.register(b) : null)) : none,
      plan ? shrunk(avatar, plan).catch(() => null) : none,
      plan ? shrunk(background, plan).catch(() => null) : none,
    ]).then(([frameBlob, avatarBlob, backgroundBlob]) =>
      host.dispatch({ type: 'edenPicturesTaken', generation, call, frame: frameBlob, avatar: avatarBlob, background: backgroundBlob }),
    );
  }

  open(command: CommandOf<'edenOpen'>, host: CoreHost): void {
    const { generation, session: id } = command;
    const report = <T extends object>(event: T) => {
      if (this.sessions.has(id)) host.dispatch({ generation, session: id, ...event } as never);
    };
    const session = this.transport.open(
      {
        iceServers: command.iceServers.map(({ urls, username, credential }) => ({
          urls,
          ...(username != null ? { username } : {}),
          ...(credential != null ? { credential } : {}),
        })),
        channelLabel: command.channelLabel,
        localStream: this.directStream ?? new MediaStream(),
        gatheringQuietMs: command.gatheringQuietMs,
        gatheringMaxMs: command.gatheringMaxMs,
      },
      {
        onOffer: (sdp) => report({ type: 'edenOffer', sdp }),
        onConnectionState: (state) => report({ type: 'edenPeerState', state }),
        onChannelState: (state) => report({ type: 'edenChannelState', state }),
        onMedia: (stream) => {
          if (!this.sessions.has(id)) return;
          const handle = mediaRegistry.register(stream, 'eden');
          this.outputs.push(handle);
          report({ type: 'edenSessionMedia', stream: streamInfo(handle, stream) });
        },
        onData: (text) => report({ type: 'edenSessionData', text }),
        onError: (error) => report({ type: 'edenSessionError', message: error instanceof Error ? error.message : String(error ?? '') }),
      },
    );
    this.sessions.set(id, session);
    if (!this.unloadRegistered) {
      window.addEventListener('beforeunload', this.unloadHandler);
      window.addEventListener('pagehide', this.unloadHandler);
      this.unloadRegistered = true;
    }
  }

  answer({ session, sdp }: CommandOf<'edenAnswer'>): void {
    this.sessions.get(session)?.answer(sdp);
  }

  send({ session, message }: CommandOf<'edenSend'>): void {
    try {
      this.sessions.get(session)?.send(JSON.stringify(message));
    } catch {
      // a closing channel refuses quietly
    }
  }

  close({ session }: CommandOf<'edenClose'>): void {
    const open = this.sessions.get(session);
    this.sessions.delete(session);
    try {
      open?.close();
    } catch {
      // closing never fails towards the studio
    }
  }

  // Everything the stream holds; the core has already stopped and closed its session.
  release(): void {
    for (const id of [...this.sessions.keys()]) this.close({ type: 'edenClose', session: id });
    this.clonedTrack?.stop();
    this.directStream?.getTracks().forEach((t) => t.stop());
    this.clonedTrack = null;
    this.directStream = null;
    for (const handle of this.outputs) mediaRegistry.forget(handle);
    this.outputs = [];
    if (this.unloadRegistered) {
      window.removeEventListener('beforeunload', this.unloadHandler);
      window.removeEventListener('pagehide', this.unloadHandler);
      this.unloadRegistered = false;
    }
  }
}

// The cloud engine: the Eden stream here, the frame loop in `flux`.
export function cloudLiveEngine(
  flux: LiveEngineDriver,
  transport: EdenTransport = webrtcEdenTransport,
) {
  const eden = new EdenDriver(transport);
  // Live updates reach this driver only on the frame loop, so it offers what the loop offers:
  // the core keeps the Eden stream's.
  const engine: LiveEngineDriver = {
    connect: (command, host) => (command.options.path === 'flux' ? flux.connect(command, host) : eden.start(command, host)),
    disconnect: (command, host) => {
      eden.release();
      flux.disconnect(command, host);
    },
    updatePrompt: flux.updatePrompt?.bind(flux),
    updateAvatar: flux.updateAvatar?.bind(flux),
    updateBackground: flux.updateBackground?.bind(flux),
    relockPose: flux.relockPose?.bind(flux),
  };
  const commands = {
    edenTakePictures: (c, host) => eden.takePictures(c, host),
    edenPost: (c, host) => postWithDataUrls(c, host),
    edenOpen: (c, host) => eden.open(c, host),
    edenAnswer: (c) => eden.answer(c),
    edenSend: (c) => eden.send(c),
    edenClose: (c) => eden.close(c),
  } satisfies CommandHandlers;
  return { engine, commands };
}
