// A loopback stand-in for the studio backend's sign-in and fal endpoints and for the vendor's
// live-video service behind its proxy: a real WebRTC peer (werift) answers the offer, sends a
// VP8 clip back as the generated video and keeps what the studio says on the "control" channel.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createSocket, type Socket } from 'node:dgram';
import { mkdtempSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MediaStreamTrack, RTCPeerConnection, RTCRtpCodecParameters, type RTCDataChannel } from 'werift';

export interface EdenFake {
  url: string;
  // Every JSON message the studio sent on the control channel, oldest first.
  control: Array<Record<string, unknown>>;
  // Every request to the fake: path, headers and parsed body.
  requests: Array<{ path: string; headers: IncomingMessage['headers']; body: Record<string, unknown> }>;
  // Sends a control message to the studio on the open session.
  say(message: Record<string, unknown>): void;
  // When set, the session's offer is refused with this error text.
  refuseWith: string | null;
  close(): Promise<void>;
}

const TOKEN = 'eden-test-token';

// A few seconds of VP8 at the stream's size and rate, made once per run.
let clipFile: string | null = null;
function clip(): string {
  if (clipFile) return clipFile;
  const file = join(mkdtempSync(join(tmpdir(), 'brivana-eden-')), 'clip.webm');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=832x480:rate=16', '-t', '4',
    '-c:v', 'libvpx', '-b:v', '600k', '-g', '16', file]);
  clipFile = file;
  return file;
}

function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let text = '';
    request.on('data', (chunk) => (text += chunk));
    request.on('end', () => resolve(text));
  });
}

export async function startEdenFake(): Promise<EdenFake> {
  const video = clip();
  const control: EdenFake['control'] = [];
  const requests: EdenFake['requests'] = [];
  let channel: RTCDataChannel | null = null;
  let peer: RTCPeerConnection | null = null;
  let rtp: Socket | null = null;
  let ffmpeg: ChildProcess | null = null;

  // The vendor's side of one session: the answer, then the clip as the generated video.
  async function answer(offer: string): Promise<string> {
    peer?.close();
    const pc = new RTCPeerConnection({
      codecs: { video: [new RTCRtpCodecParameters({ mimeType: 'video/VP8', clockRate: 90000 })], audio: [] },
    });
    peer = pc;
    pc.onDataChannel.subscribe((dc) => {
      if (dc.label !== 'control') return;
      channel = dc;
      dc.onMessage.subscribe((data) => {
        try {
          const message = JSON.parse(data.toString()) as Record<string, unknown>;
          if (message.type !== 'heartbeat') control.push(message);
        } catch {
          // not JSON: nothing the studio sends
        }
      });
    });
    const track = new MediaStreamTrack({ kind: 'video' });
    await pc.setRemoteDescription({ type: 'offer', sdp: offer });
    const transceiver = pc.getTransceivers().find((t) => t.kind === 'video');
    if (transceiver) {
      transceiver.setDirection('sendrecv');
      await transceiver.sender.replaceTrack(track);
    }
    await pc.setLocalDescription(await pc.createAnswer());
    rtp?.close();
    ffmpeg?.kill();
    const socket = createSocket('udp4');
    rtp = socket;
    socket.on('message', (packet) => track.writeRtp(packet));
    await new Promise<void>((resolve) => socket.bind(0, '127.0.0.1', resolve));
    const port = (socket.address() as AddressInfo).port;
    ffmpeg = spawn('ffmpeg', ['-v', 'error', '-re', '-stream_loop', '-1', '-i', video, '-c:v', 'copy', '-an',
      '-f', 'rtp', `rtp://127.0.0.1:${port}?pkt_size=1200`], { stdio: 'ignore' });
    return pc.localDescription!.sdp;
  }

  const json = (response: ServerResponse, status: number, body: unknown) => {
    response.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    response.end(JSON.stringify(body));
  };
  const server: Server = createServer((request, response) => {
    if (request.method === 'OPTIONS') {
      response.writeHead(204, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': 'Authorization, Content-Type, x-fal-target-url',
        'Access-Control-Allow-Methods': 'GET, POST',
      });
      return response.end();
    }
    void readBody(request).then(async (text) => {
      const path = (request.url ?? '').split('?')[0];
      let body: Record<string, unknown> = {};
      try {
        body = JSON.parse(text || '{}') as Record<string, unknown>;
      } catch {
        // stays empty
      }
      requests.push({ path, headers: request.headers, body });
      if (path === '/health') return json(response, 200, { ok: true, signUp: true });
      if (path === '/api/auth/sign-in' || path === '/api/auth/sign-up' || path === '/api/auth/session')
        return json(response, 200, { token: TOKEN, email: 'eden@example.com', providers: { fal: true } });
      const signedIn = request.headers.authorization === `Bearer ${TOKEN}`;
      if (!signedIn) return json(response, 401, { error: 'Not signed in' });
      if (path === '/api/fal/describe-avatar') return json(response, 200, { description: 'a woman with dark hair' });
      if (path === '/api/fal/eden-anchor') return json(response, 200, { anchorImageUrl: 'https://fal.example/anchor.jpg' });
      if (path === '/api/fal/proxy' && fake.refuseWith) return json(response, 503, { error: fake.refuseWith });
      if (path === '/api/fal/proxy' && String(request.headers['x-fal-target-url'] ?? '').startsWith('https://')) {
        try {
          return json(response, 200, { type: 'answer', sdp: await answer(String(body.sdp)) });
        } catch (e) {
          return json(response, 500, { error: String(e) });
        }
      }
      return json(response, 404, { error: 'unknown' });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const fake: EdenFake = {
    refuseWith: null,
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    control,
    requests,
    say: (message) => channel?.send(JSON.stringify(message)),
    close: async () => {
      ffmpeg?.kill();
      rtp?.close();
      await peer?.close();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
  return fake;
}
