// Loopback stand-ins for what the Flux frame loop talks to: the studio backend's part (sign-in
// with the fal provider and a Flux model, realtime tokens) and fal's realtime service (msgpack
// requests, each answered with a red 512×512 JPEG).
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { decode, encode } from '@msgpack/msgpack';
import { WebSocketServer } from 'ws';

export const FLUX_MODEL = 'fal-ai/flux-2/klein/realtime';

let red: Buffer | undefined;
export function redPicture(): Buffer {
  if (!red) {
    const file = join(mkdtempSync(join(tmpdir(), 'brivana-flux-')), 'red.jpg');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=512x512', '-frames:v', '1', file]);
    red = readFileSync(file);
  }
  return red;
}

// A result as the service sends it: the picture's bytes in the first image.
export const fluxAnswer = () => ({ images: [{ content: new Uint8Array(redPicture()), content_type: 'image/jpeg' }], seed: 42 });

// The width and height in a JPEG's start-of-frame header.
export function jpegSize(bytes: Buffer): { width: number; height: number } | null {
  for (let i = 2; i < bytes.length - 8; ) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1]!;
    if (marker >= 0xc0 && marker <= 0xc2) return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
    i += 2 + bytes.readUInt16BE(i + 2);
  }
  return null;
}

export interface TokenAsk {
  authorization: string | undefined;
  body: unknown;
}

export interface FakeBackend {
  url: string;
  tokenAsks: TokenAsk[];
  refuseTokens: boolean;
  close(): Promise<void>;
}

async function readBody(req: IncomingMessage): Promise<string> {
  let text = '';
  for await (const chunk of req) text += chunk;
  return text;
}

export async function startFakeBackend(): Promise<FakeBackend> {
  const fake: FakeBackend = { url: '', tokenAsks: [], refuseTokens: false, close: async () => {} };
  const session = { token: 'tok-flux', email: 'flux@example.com', providers: { fal: true }, falLiveModel: FLUX_MODEL };
  const server: Server = createServer(async (req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'authorization, content-type');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
    const body = await readBody(req);
    const answer = (status: number, json: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(json));
    };
    if (req.method === 'OPTIONS') return void res.writeHead(204).end();
    const path = req.url?.split('?')[0];
    if (path === '/api/auth/sign-up' || path === '/api/auth/sign-in' || path === '/api/auth/session')
      return answer(200, session);
    if (path === '/health') return answer(200, { ok: true });
    if (path === '/api/fal/realtime-token') {
      fake.tokenAsks.push({ authorization: req.headers.authorization, body: JSON.parse(body || 'null') });
      return fake.refuseTokens
        ? answer(403, { error: 'fal is not enabled for this account' })
        : answer(200, { token: `fal-jwt-${fake.tokenAsks.length}` });
    }
    answer(404, {});
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  fake.close = () => new Promise((resolve) => server.close(() => resolve()));
  return fake;
}

// fal's realtime service on a real loopback socket, for a web engine whose sockets cannot be
// routed (the host's): `redirect` points the page's fixed fal address at it. As fal's client has it
// (@fal-ai/client 1.10.1, src/realtime.ts): the socket is wss://fal.run/<app>/realtime with the
// temporary token in `fal_jwt_token`, msgpack both ways, and a connection without a token is told
// {"status":"error","error":"Unauthorized"}.
export interface FakeFalService {
  url: string;
  requests: { url: string; message: Record<string, unknown> }[];
  closes: number;
  redirect: string;
  close(): Promise<void>;
}

export async function startFakeFalService(answerAfterMs = 60): Promise<FakeFalService> {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise<void>((resolve) => server.once('listening', resolve));
  const url = `ws://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const fake: FakeFalService = {
    url,
    requests: [],
    closes: 0,
    redirect: `(() => {
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(url, protocols) { super(String(url).replace(/^wss:\\/\\/fal\\.run\\//, ${JSON.stringify(`${url}/`)}), protocols); }
      };
      return true;
    })()`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
  server.on('connection', (ws, req) => {
    const url = new URL(req.url ?? '/', 'http://x');
    if (!/^\/[^/]+\/[^/]+(\/[^/]+)*\/realtime$/.test(url.pathname) || !url.searchParams.get('fal_jwt_token')) {
      ws.send(JSON.stringify({ status: 'error', error: 'Unauthorized' }));
      return ws.close();
    }
    ws.on('message', (data: Buffer) => {
      fake.requests.push({ url: req.url ?? '', message: decode(data) as Record<string, unknown> });
      setTimeout(() => ws.send(Buffer.from(encode(fluxAnswer()))), answerAfterMs);
    });
    ws.on('close', () => fake.closes++);
  });
  return fake;
}
