// Loopback stand-ins for what the cloud avatar engines reach: a studio backend that signs in
// with the given provider flags and hands out vendor tokens, and the Decart and Simli
// signalling sockets. Media never leaves the page: the test bundle's LiveKit double makes it.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';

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

export async function startFakeBackend(providers) {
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
    if (path === '/api/decart/token') return reply(200, '{"apiKey":"decart-key"}');
    if (path === '/api/simli/token') return reply(200, '{"sessionToken":"simli-session","iceServers":[]}');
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
async function startSocketFake(onConnection) {
  const server = createServer();
  const wss = new WebSocketServer({ server });
  const fake = { url: '', connections: [], texts: [], binaries: [], closes: 0, failWith: null };
  wss.on('connection', (socket, req) => {
    const url = new URL(req.url ?? '/', 'http://x');
    fake.connections.push(url);
    socket.on('close', () => fake.closes++);
    onConnection(socket, url, fake);
  });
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

// Decart's realtime signalling: join, then acknowledge every prompt and picture.
export function startDecartFake() {
  return startSocketFake((socket, _url, fake) => {
    socket.on('message', (data) => {
      const text = data.toString();
      fake.texts.push(text);
      const message = JSON.parse(text);
      const send = (value) => socket.send(JSON.stringify(value));
      if (message.type === 'livekit_join') {
        if (fake.failWith) return send({ type: 'error', error: fake.failWith });
        send({ type: 'livekit_room_info', livekit_url: 'ws://livekit.double', token: 'lk-token', room_name: 'room', session_id: 'session' });
      } else if (message.type === 'prompt') {
        send({ type: 'prompt_ack', prompt: message.prompt, success: true });
      } else if (message.type === 'set_image') {
        send({ type: 'set_image_ack', success: true });
      }
    });
  });
}

// Simli's signalling: the LiveKit join info at once; then "SKIP", "DONE" and PCM as they come.
export function startSimliFake() {
  return startSocketFake((socket, _url, fake) => {
    socket.on('message', (data, isBinary) => {
      if (isBinary) fake.binaries.push(Buffer.from(data));
      else fake.texts.push(data.toString());
    });
    socket.send(fake.failWith ?? JSON.stringify({ livekit_url: 'ws://livekit.double', livekit_token: 'lk-token' }));
  });
}
