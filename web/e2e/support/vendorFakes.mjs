// Loopback stand-ins for what the cloud avatar engines reach: a studio backend that signs in
// with the given provider flags and hands out the vendors' credentials, and the Decart and Simli
// signalling sockets, which admit only credentials their vendor issued. Media never leaves the
// page: the test bundle's LiveKit double makes it.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { decartKeyStore } from './vendorApis.mjs';

// `ws` from the web folder's packages, also for the benchmarks that run from outside it.
const { WebSocketServer } = createRequire(new URL('../../package.json', import.meta.url))('ws');

// A WAV of `seconds` at 48 kHz, two channels, every sample `value` (−1..1).
export function constantWav(seconds, value) {
  const rate = 48000;
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 4);
  const sample = Math.round(value * 32767);
  for (let i = 0; i < frames * 2; i++) data.writeInt16LE(sample, i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 4, 28);
  head.writeUInt16LE(4, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

async function listen(server) {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server.address().port;
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

// `vendors` are the signalling fakes whose credentials the backend hands out, as the real one gets
// them from the vendors' APIs.
export async function startFakeBackend(providers, vendors = {}) {
  const calls = [];
  const answers = new Map();
  const session = () =>
    JSON.stringify({ token: 'session-token', providers, email: 'fake@example.com', expiresAt: Date.now() + 3_600_000 });
  const server = createServer(async (req, res) => {
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin ?? '*');
    res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    const body = await readBody(req);
    calls.push({ path, authorization: req.headers.authorization, body });
    const reply = (status, text) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(text);
    const set = answers.get(path);
    if (set) return reply(set.status, set.body);
    if (path === '/health') return reply(200, '{"ok":true}');
    if (path.startsWith('/api/auth/sign-')) return reply(200, path.endsWith('out') ? '{}' : session());
    if (path === '/api/auth/session') return reply(200, session());
    if (path === '/api/decart/token') {
      let model = null;
      try {
        model = JSON.parse(body || '{}').model ?? null;
      } catch {
        return reply(400, '{"error":"The request body is not valid JSON."}');
      }
      const { apiKey, expiresAt } = vendors.decart.keys.issue({ expiresIn: 3600, allowedModels: model ? [model] : null });
      return reply(200, JSON.stringify({ apiKey, expiresAt }));
    }
    if (path === '/api/simli/token') return reply(200, JSON.stringify({ sessionToken: vendors.simli.issueSession(), iceServers: [] }));
    if (path === '/api/translate/speech')
      return reply(200, JSON.stringify({ audioBase64: constantWav(0.5, 0.5).toString('base64'), audioMimeType: 'audio/wav' }));
    reply(404, '{"error":"Not found."}');
  });
  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}`,
    calls,
    answer: (path, status, body) => answers.set(path, { status, body }),
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// A signalling socket server; `onConnection` plays the vendor's side of each connection.
async function startSocketFake(onConnection, fake) {
  const server = createServer();
  const wss = new WebSocketServer({ server });
  Object.assign(fake, { url: '', connections: [], texts: [], binaries: [], closes: 0, failWith: null, refusals: [] });
  const sockets = new Set();
  wss.on('connection', (socket, req) => {
    const url = new URL(req.url ?? '/', 'http://x');
    fake.connections.push(url);
    sockets.add(socket);
    socket.on('close', () => {
      sockets.delete(socket);
      fake.closes++;
    });
    onConnection(socket, url, fake);
  });
  // Drops every open signalling socket, as a network blip does.
  fake.dropConnections = () => {
    for (const socket of sockets) socket.terminate();
  };
  const port = await listen(server);
  fake.url = `ws://127.0.0.1:${port}`;
  return {
    fake,
    close: async () => {
      for (const client of wss.clients) client.terminate();
      await new Promise((resolve) => wss.close(() => resolve()));
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// Decart's realtime signalling, as its kit speaks it (@decartai/sdk 0.1.20): the key and model in
// the URL (`api_key`, `model`), checked when the client joins as Decart's bouncer does
// (https://docs.platform.decart.ai/getting-started/client-tokens: an expired key opens no new
// connection, a key limited to other models is refused); then every prompt and picture
// acknowledged. `keys` is the store Decart's token API issued from.
export function startDecartFake({ keys = decartKeyStore() } = {}) {
  return startSocketFake((socket, url, fake) => {
    socket.on('message', (data) => {
      const text = data.toString();
      fake.texts.push(text);
      const message = JSON.parse(text);
      const send = (value) => socket.send(JSON.stringify(value));
      if (message.type === 'livekit_join') {
        const refusal = fake.failWith ?? keys.refusal(url.searchParams.get('api_key'), url.searchParams.get('model'));
        if (refusal) {
          fake.refusals.push(refusal);
          send({ type: 'error', error: refusal });
          return socket.close(1008, 'unauthorized');
        }
        send({ type: 'livekit_room_info', livekit_url: 'ws://livekit.double', token: 'lk-token', room_name: 'room', session_id: 'session' });
      } else if (message.type === 'prompt') {
        send({ type: 'prompt_ack', prompt: message.prompt, success: true });
      } else if (message.type === 'set_image') {
        send({ type: 'set_image_ack', success: true });
      }
    });
  }, { keys });
}

// Simli's signalling (simli-client 3.0.2, LiveKit transport): the session token in the URL, one
// that Simli's /compose/token issued, else an "ERROR: …" text; then the LiveKit join info, and
// "SKIP", "DONE" and PCM as they come.
export function startSimliFake() {
  const sessions = new Set();
  return startSocketFake((socket, url, fake) => {
    socket.on('message', (data, isBinary) => {
      if (isBinary) fake.binaries.push(Buffer.from(data));
      else fake.texts.push(data.toString());
    });
    const refusal = fake.failWith ?? (sessions.has(url.searchParams.get('session_token') ?? '') ? null : 'ERROR: invalid session token');
    if (refusal) fake.refusals.push(refusal);
    socket.send(refusal ?? JSON.stringify({ livekit_url: 'ws://livekit.double', livekit_token: 'lk-token' }));
  }, {
    sessions,
    issueSession() {
      const token = `simli-session-${sessions.size + 1}`;
      sessions.add(token);
      return token;
    },
  });
}
