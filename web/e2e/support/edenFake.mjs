// A loopback stand-in for the studio backend's sign-in and fal endpoints and for the vendor's
// live-video service behind its proxy: a real WebRTC peer (werift) answers the offer, sends a
// VP8 clip back as the generated video and keeps what the studio says on the "control" channel.
import { execFileSync, spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MediaStreamTrack, RTCPeerConnection, RTCRtpCodecParameters } from 'werift';


export const TOKEN = 'eden-test-token';

// A few seconds of VP8 at the stream's size and rate, made once per run.
let clipFile = null;
function clip() {
  if (clipFile) return clipFile;
  const file = join(mkdtempSync(join(tmpdir(), 'brivana-eden-')), 'clip.webm');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=832x480:rate=16', '-t', '4',
    '-c:v', 'libvpx', '-b:v', '600k', '-g', '16', file]);
  clipFile = file;
  return file;
}

function readBody(request) {
  return new Promise((resolve) => {
    let text = '';
    request.on('data', (chunk) => (text += chunk));
    request.on('end', () => resolve(text));
  });
}

/** @returns {Promise<import('./edenFake.d.mts').EdenFake>} */
export async function startEdenFake() {
  const video = clip();
  const control = [];
  const requests = [];
  let channel = null;
  let peer = null;
  let rtp = null;
  let ffmpeg = null;

  // The vendor's side of one session: the answer, then the clip as the generated video.
  async function answer(offer) {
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
          const message = JSON.parse(data.toString());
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
    await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
    const port = socket.address().port;
    ffmpeg = spawn('ffmpeg', ['-v', 'error', '-re', '-stream_loop', '-1', '-i', video, '-c:v', 'copy', '-an',
      '-f', 'rtp', `rtp://127.0.0.1:${port}?pkt_size=1200`], { stdio: 'ignore' });
    return pc.localDescription.sdp;
  }

  const json = (response, status, body) => {
    response.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    response.end(JSON.stringify(body));
  };
  const server = createServer((request, response) => {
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
      let body = {};
      try {
        body = JSON.parse(text || '{}');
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
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const fake = {
    refuseWith: null,
    url: `http://127.0.0.1:${server.address().port}`,
    control,
    requests,
    say: (message) => channel?.send(JSON.stringify(message)),
    close: async () => {
      ffmpeg?.kill();
      rtp?.close();
      await peer?.close();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return fake;
}
