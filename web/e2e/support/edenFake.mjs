// A loopback stand-in for fal behind the studio backend's fal proxy, holding the studio to fal's
// live-video bridge as fal documents it: "World Model Accelerator (WMA)", the raw WebRTC path, and
// its browser walkthrough (https://fal.ai/docs/documentation/development/wma,
// https://fal.ai/docs/documentation/development/wma-browser). Two loopback hosts stand for fal's
// two:
//   - the bridge (wma.fal.run): only `POST /session` with exactly `app_id`, `sdp` and `type`
//     "offer", the offer complete (its candidates in the SDP: the bridge takes no trickled ones),
//     answered `{ session_id, sdp, type: "answer" }` by a real WebRTC peer (werift) that sends a
//     VP8 clip as the generated video and accepts the "control" data channel; and
//     `POST /session/heartbeat` with a known `session_id`. Anything else is a 404.
//   - fal's run host (fal.run): the app's `POST /<app id>/ice` with `{}`, answered
//     `{ ice_servers: [...] }`, and the two models the backend asks for an avatar's description
//     and pose anchor. Anything else is a 404.
// Every call must come with the backend's `Authorization: Key …` and none of the studio's own
// credentials; refusals carry fal-style bodies (`detail`). The studio names fal's real addresses
// in "x-fal-target-url"; `redirect` (an init script) points those at the two loopback hosts, and
// `backendConfig` lets the real backend's proxy forward there and nowhere else.
import { execFileSync, spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { createSocket } from 'node:dgram';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MediaStreamTrack, RTCPeerConnection, RTCRtpCodecParameters } from 'werift';

export const EDEN_APP = 'vast/eden-live-14b-video';
const DESCRIBE_MODEL = 'openrouter/router/vision';
const ANCHOR_MODEL = 'fal-ai/nano-banana/edit';
export const ANCHOR_URL = 'https://v3.fal.media/files/anchor.jpg';
export const DESCRIPTION = 'a woman with dark hair';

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

function parse(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const sameKeys = (value, keys) => isObject(value) && Object.keys(value).sort().join() === [...keys].sort().join();

/** @returns {Promise<import('./edenFake.d.mts').EdenFake>} */
export async function startEdenFake({ falKey = 'fal-test-key' } = {}) {
  const video = clip();
  const control = [];
  const calls = [];
  const heartbeats = [];
  const sessions = new Set();
  let channel = null;
  let peer = null;
  let rtp = null;
  let ffmpeg = null;

  // The runner's side of one session: the answer, then the clip as the generated video.
  async function answer(offer) {
    await peer?.close();
    channel = null;
    const pc = new RTCPeerConnection({
      codecs: { video: [new RTCRtpCodecParameters({ mimeType: 'video/VP8', clockRate: 90000 })], audio: [] },
    });
    peer = pc;
    pc.onDataChannel.subscribe((dc) => {
      if (dc.label !== 'control') return;
      channel = dc;
      dc.onMessage.subscribe((data) => {
        const message = parse(data.toString());
        if (isObject(message)) control.push(message);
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

  async function bridge(method, path, body) {
    if (method === 'POST' && path === '/session') {
      if (!sameKeys(body, ['app_id', 'sdp', 'type']))
        return [422, { detail: [{ loc: ['body'], msg: 'expected exactly app_id, sdp and type', type: 'value_error' }] }];
      if (body.type !== 'offer' || typeof body.sdp !== 'string')
        return [422, { detail: [{ loc: ['body', 'type'], msg: "type must be 'offer' with an sdp", type: 'value_error' }] }];
      if (body.app_id !== EDEN_APP) return [404, { detail: `Application '${body.app_id}' not found` }];
      if (fake.refuseWith) return [503, { detail: fake.refuseWith }];
      if (!/^a=candidate:/m.test(body.sdp))
        return [400, { detail: 'The offer has no ICE candidates: gather them before posting it' }];
      const sessionId = randomUUID();
      sessions.add(sessionId);
      return [200, { session_id: sessionId, sdp: await answer(body.sdp), type: 'answer' }];
    }
    if (method === 'POST' && path === '/session/heartbeat') {
      if (!sameKeys(body, ['session_id']) || !sessions.has(body.session_id)) return [404, { detail: 'Session not found' }];
      heartbeats.push({ sessionId: body.session_id, at: Date.now() });
      return [200, {}];
    }
    return [404, { detail: 'Not Found' }];
  }

  function run(method, path, body) {
    if (method === 'POST' && path === `/${EDEN_APP}/ice`) {
      if (!sameKeys(body, [])) return [422, { detail: [{ loc: ['body'], msg: 'expected no input', type: 'value_error' }] }];
      // Short-lived TURN credentials, as the app hands them out; nothing answers there, so the
      // connection goes by the loopback host candidates.
      return [200, { ice_servers: [{ urls: ['turn:127.0.0.1:9?transport=udp'], username: 'eden-1', credential: 'turn-secret' }] }];
    }
    if (method === 'POST' && path === `/${DESCRIBE_MODEL}` && Array.isArray(body?.image_urls)) return [200, { output: DESCRIPTION }];
    if (method === 'POST' && path === `/${ANCHOR_MODEL}` && Array.isArray(body?.image_urls))
      return [200, { images: [{ url: ANCHOR_URL, content_type: 'image/jpeg' }] }];
    return [404, { detail: 'Not Found' }];
  }

  async function host(name, route) {
    const server = createServer((request, response) => {
      void readBody(request).then(async (text) => {
        const path = (request.url ?? '').split('?')[0];
        const body = parse(text || 'null');
        const call = { host: name, method: request.method ?? '', path, headers: request.headers, body, status: 0 };
        calls.push(call);
        let status;
        let answerBody;
        if (request.headers.authorization !== `Key ${falKey}`) [status, answerBody] = [401, { detail: 'Invalid or missing key' }];
        else if (!String(request.headers['content-type'] ?? '').startsWith('application/json'))
          [status, answerBody] = [415, { detail: 'Expected a JSON body' }];
        else {
          try {
            [status, answerBody] = await route(call.method, path, body);
          } catch (e) {
            [status, answerBody] = [500, { detail: String(e) }];
          }
        }
        call.status = status;
        response.writeHead(status, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(answerBody));
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return { server, url: `http://127.0.0.1:${server.address().port}` };
  }

  const bridgeHost = await host('bridge', bridge);
  const runHost = await host('run', run);
  const targets = { 'https://wma.fal.run': bridgeHost.url, 'https://fal.run': runHost.url };
  const fake = {
    refuseWith: null,
    falKey,
    bridgeUrl: bridgeHost.url,
    runUrl: runHost.url,
    backendConfig: {
      vendorKeys: { fal: falKey },
      vendorBaseUrls: { fal: runHost.url },
      falProxyHosts: [bridgeHost.url, runHost.url],
    },
    // Keeps the targets the page names (`window.brivanaFalTargets`) and points fal's two hosts at
    // the loopback ones; the backend's proxy does the rest.
    redirect: `(() => {
      const targets = ${JSON.stringify(targets)};
      const native = window.fetch.bind(window);
      window.brivanaFalTargets = [];
      window.fetch = (input, init) => {
        const headers = init && init.headers && !(init.headers instanceof Headers) ? { ...init.headers } : null;
        const target = headers && headers['x-fal-target-url'];
        if (typeof target === 'string') {
          window.brivanaFalTargets.push(target);
          for (const [real, loopback] of Object.entries(targets))
            if (target === real || target.startsWith(real + '/')) headers['x-fal-target-url'] = loopback + target.slice(real.length);
          return native(input, { ...init, headers });
        }
        return native(input, init);
      };
    })();`,
    control,
    calls,
    heartbeats,
    say: (message) => channel?.send(JSON.stringify(message)),
    dropControl: () => channel?.close(),
    close: async () => {
      ffmpeg?.kill();
      rtp?.close();
      await peer?.close();
      await Promise.all([bridgeHost, runHost].map(({ server }) => new Promise((resolve) => server.close(() => resolve()))));
    },
  };
  return fake;
}
