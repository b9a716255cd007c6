// Loopback fakes of the vendors' HTTP APIs, each written from the vendor's own reference (named
// above each one) and not from the studio's code: a wrong route, method, key header, body type or
// field fails here as the vendor fails it. One server per vendor, as each has an address of its own.
// Plain JavaScript without packages, so that the backend's contract test can start it with node:
//   node vendorApis.mjs '{"keys":{"decart":"…"}}'   prints {"urls":{…},"control":"http://…"} and
//   answers GET <control>/calls with every call seen.
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';

const listen = (server) =>
  new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks);
}

// A refusal as FastAPI (Decart, Simli, ElevenLabs) words a validation error.
// A missing body, or a missing field of it.
const fieldRequired = (...loc) => ({ status: 422, json: { detail: [{ loc: ['body', ...loc], msg: 'Field required', type: 'missing' }] } });
const validation = (loc, msg) => ({ status: 422, json: { detail: [{ loc: ['body', ...loc], msg, type: 'value_error' }] } });
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const isStringList = (v, max) => Array.isArray(v) && v.length <= max && v.every((s) => typeof s === 'string');

// The request as a route sees it: a JSON body, or the parts of a multipart form.
async function parsed(req, raw) {
  const type = String(req.headers['content-type'] ?? '');
  const request = { headers: req.headers, raw, json: undefined, form: undefined };
  if (/^application\/json\b/i.test(type)) {
    try {
      request.json = raw.length ? JSON.parse(raw.toString('utf8')) : null;
    } catch {
      request.json = Symbol.for('invalid');
    }
  } else if (/^multipart\/form-data\b/i.test(type)) {
    try {
      request.form = await new Response(raw, { headers: { 'content-type': type } }).formData();
    } catch {
      request.form = null;
    }
  }
  return request;
}

// A JSON body that is an object, or the refusal the vendor gives for it.
function jsonObject(request, { optional = false } = {}) {
  if (request.json === Symbol.for('invalid')) return { refusal: validation([], 'JSON decode error') };
  if (request.json === undefined) {
    if (optional && request.raw.length === 0) return { value: null };
    return { refusal: fieldRequired() };
  }
  if (request.json === null && optional) return { value: null };
  if (!isObject(request.json)) return { refusal: validation([], 'Input should be a valid dictionary') };
  return { value: request.json };
}

function required(body, fields) {
  for (const [field, check, what] of fields) {
    if (!(field in body)) return fieldRequired(field);
    if (!check(body[field])) return validation([field], `Input should be ${what}`);
  }
  return null;
}

const text = (v) => typeof v === 'string';
const filled = (v) => typeof v === 'string' && v.length > 0;

// One vendor's API: routes by method and path pattern, the key header checked first.
async function startApi(vendor, { authorize, routes, notFound }, record) {
  const answers = new Map();
  const server = createServer(async (req, res) => {
    const raw = await readBody(req);
    const url = new URL(req.url ?? '/', 'http://x');
    let input;
    const send = (status, body, type = 'application/json', headers = {}) => {
      record({ vendor, method: req.method, path: url.pathname, query: url.search, status, bytes: raw.length, input });
      res.writeHead(status, { 'Content-Type': type, ...headers }).end(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
    };
    const matching = routes.filter((r) => r.path.test(url.pathname));
    if (matching.length === 0) return send(404, notFound);
    const route = matching.find((r) => r.method === req.method);
    if (!route) return send(405, { detail: 'Method Not Allowed' }, 'application/json', { Allow: matching.map((r) => r.method).join(', ') });
    const unauthorized = authorize(req.headers);
    if (unauthorized) return send(unauthorized.status, unauthorized.json);
    const request = await parsed(req, raw);
    if (isObject(request.json)) input = request.json;
    request.match = url.pathname.match(route.path);
    request.query = url.searchParams;
    const outcome = route.handle(request);
    if (outcome.status >= 400) return send(outcome.status, outcome.json ?? outcome.text, outcome.json ? 'application/json' : 'text/plain');
    // A test may put its own answer in place of the vendor's success.
    const set = answers.get(route.name);
    if (set) return send(set.status, set.body, set.type ?? 'application/json');
    send(outcome.status ?? 200, outcome.body ?? outcome.json, outcome.type ?? 'application/json');
  });
  const url = await listen(server);
  return {
    url,
    answer: (route, status, body, type) => answers.set(route, { status, body, type }),
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

const keyHeader = (name, key, refusal) => (headers) => {
  const given = headers[name.toLowerCase()];
  if (given === undefined) return refusal('missing');
  return key !== undefined && given !== key ? refusal('invalid') : null;
};

// Decart's client keys: a lifetime of `expiresIn` seconds (1–3600, default 60), optionally for some
// models only. `msPerSecond` shrinks a vendor second so that tests can outlive a key.
export function decartKeyStore({ msPerSecond = 1000 } = {}) {
  const keys = new Map();
  return {
    keys,
    issue({ expiresIn = 60, allowedModels = null } = {}) {
      const apiKey = `ek_${randomBytes(12).toString('hex')}`;
      const expires = Date.now() + expiresIn * msPerSecond;
      keys.set(apiKey, { expires, allowedModels });
      return { apiKey, expiresAt: new Date(Date.now() + expiresIn * 1000).toISOString(), lifetimeMs: expiresIn * msPerSecond };
    },
    // Why a connection with this key and model is refused, or null.
    refusal(apiKey, model) {
      const key = keys.get(apiKey ?? '');
      if (!key) return 'Invalid API key';
      if (Date.now() >= key.expires) return 'Invalid API key: the client token has expired';
      if (key.allowedModels && !key.allowedModels.includes(model)) return `Permission denied: model ${model} is not allowed for this key`;
      return null;
    },
  };
}

// Decart, https://docs.platform.decart.ai/api-reference/create-client-token and
// https://docs.platform.decart.ai/getting-started/client-tokens: POST /v1/client/tokens with the
// account key in x-api-key; the body is optional (null or a ClientTokenRequest); unknown fields are
// ignored, as FastAPI does, so a misspelt lifetime silently gives the default one.
function decartApi(key, store) {
  return {
    notFound: { detail: 'Not Found' },
    authorize: keyHeader('x-api-key', key, () => ({ status: 401, json: { detail: 'No or invalid API key provided' } })),
    routes: [
      {
        name: 'clientTokens',
        method: 'POST',
        path: /^\/v1\/client\/tokens$/,
        handle(request) {
          if (String(request.headers['x-api-key']).startsWith('ek_'))
            return { status: 403, json: { detail: 'Cannot create client token from a client token' } };
          const { value: body, refusal } = jsonObject(request, { optional: true });
          if (refusal) return refusal;
          const options = body ?? {};
          if ('expiresIn' in options && options.expiresIn !== null &&
              !(Number.isInteger(options.expiresIn) && options.expiresIn >= 1 && options.expiresIn <= 3600))
            return validation(['expiresIn'], 'an integer from 1 to 3600');
          for (const list of ['allowedModels', 'allowedOrigins'])
            if (list in options && options[list] !== null && !isStringList(options[list], 20))
              return validation([list], 'a list of at most 20 strings');
          const realtime = options.constraints?.realtime;
          if (realtime?.maxSessionDuration != null && !(Number.isInteger(realtime.maxSessionDuration) && realtime.maxSessionDuration >= 10))
            return validation(['constraints', 'realtime', 'maxSessionDuration'], 'an integer of at least 10');
          const issued = store.issue({ expiresIn: options.expiresIn ?? 60, allowedModels: options.allowedModels ?? null });
          return { json: { apiKey: issued.apiKey, expiresAt: issued.expiresAt, permissions: {}, constraints: {} } };
        },
      },
    ],
  };
}

// Simli, https://docs.simli.com/api-reference/compose-session-token (POST /compose/token, body
// StartStreamingSessionRequest with faceId required) and the ICE servers its kit asks for
// (simli-client 3.0.2, dist/client.js: GET /compose/ice); both with x-simli-api-key.
function simliApi(key, sessions) {
  const integer = (v) => Number.isInteger(v);
  return {
    notFound: { detail: 'Not Found' },
    authorize: keyHeader('x-simli-api-key', key, () => ({ status: 401, json: { detail: 'Invalid API Key' } })),
    routes: [
      {
        name: 'composeToken',
        method: 'POST',
        path: /^\/compose\/token$/,
        handle(request) {
          const { value: body, refusal } = jsonObject(request);
          if (refusal) return refusal;
          const wrong = required(body, [['faceId', filled, 'a face id']]);
          if (wrong) return wrong;
          for (const [field, check, what] of [['handleSilence', (v) => typeof v === 'boolean', 'a boolean'],
            ['maxSessionLength', integer, 'an integer'], ['maxIdleTime', integer, 'an integer'],
            ['apiVersion', (v) => v === 'v2', '"v2"'], ['audioInputFormat', text, 'a string'], ['startFrame', integer, 'an integer']])
            if (field in body && !check(body[field])) return validation([field], `Input should be ${what}`);
          const token = `simli-session-${sessions.size + 1}`;
          sessions.add(token);
          return { json: { session_token: token } };
        },
      },
      {
        name: 'composeIce',
        method: 'GET',
        path: /^\/compose\/ice$/,
        handle: () => ({ json: [{ urls: ['turn:turn.simli.test:3478'], username: 'simli', credential: 'turn-secret' }] }),
      },
    ],
  };
}

// The fal endpoints that exist and their required inputs, read from fal's own published types
// (@fal-ai/client, src/types/endpoints.d.ts): an endpoint fal does not publish answers 404.
let falEndpoints;
function publishedFalEndpoints() {
  if (falEndpoints) return falEndpoints;
  const source = readFileSync(new URL('../../node_modules/@fal-ai/client/src/types/endpoints.d.ts', import.meta.url), 'utf8');
  const types = new Map();
  for (const m of source.matchAll(/^export type (\w+) = (\w+);$/gm)) types.set(m[1], { alias: m[2] });
  for (const m of source.matchAll(/^export type (\w+) = \{\n([\s\S]*?)\n\};$/gm)) {
    const fields = [...m[2].matchAll(/^ {4}(\w+)(\??):/gm)];
    types.set(m[1], { required: fields.filter((f) => f[2] === '').map((f) => f[1]) });
  }
  const requiredOf = (name, depth = 0) => {
    const type = types.get(name);
    if (!type || depth > 4) return [];
    return type.alias ? requiredOf(type.alias, depth + 1) : type.required;
  };
  falEndpoints = new Map();
  for (const m of source.matchAll(/^ {4}"([^"]+)": \{\n {8}input: (\w+);/gm)) falEndpoints.set(m[1], requiredOf(m[2]));
  return falEndpoints;
}

const falKey = (key) => keyHeader('authorization', key === undefined ? undefined : `Key ${key}`, (why) => ({
  status: 401,
  json: { detail: why === 'missing' ? 'Missing authorization header' : 'Invalid authorization credentials' },
}));

// fal's model endpoints, https://fal.ai/docs/inference-api/sync/run-path: POST https://fal.run/<endpoint id>
// with "Authorization: Key <key>" and the endpoint's input as JSON. Each model's answer is the
// output its API page gives; `onRun` lets a test shape it from the input.
function falRunApi(key, { videoUrl }) {
  return {
    notFound: { detail: 'Application not found' },
    authorize: falKey(key),
    routes: [
      {
        name: 'run',
        method: 'POST',
        path: /^\/(.+)$/,
        handle(request) {
          const endpoint = request.match[1].replace(/\/$/, '');
          const inputs = publishedFalEndpoints().get(endpoint);
          if (!inputs) return { status: 404, json: { detail: `Application '${endpoint}' not found` } };
          const { value: body, refusal } = jsonObject(request);
          if (refusal) return refusal;
          for (const field of inputs)
            if (!(field in body)) return fieldRequired(field);
          if (endpoint === 'openrouter/router/vision') return { json: { output: 'A person with short dark hair and a blue shirt.' } };
          if (endpoint.endsWith('/edit')) return { json: { images: [{ url: 'https://v3.fal.media/files/anchor.jpg', content_type: 'image/jpeg' }] } };
          return { json: { video: { url: videoUrl() } } };
        },
      },
    ],
  };
}

// fal's REST API for temporary realtime tokens, as its client asks for one
// (@fal-ai/client 1.10.1, src/auth.ts): POST /tokens/ {allowed_apps, token_expiration}, answered
// with the token as a JSON string.
function falRestApi(key) {
  return {
    notFound: { detail: 'Not Found' },
    authorize: falKey(key),
    routes: [
      {
        name: 'tokens',
        method: 'POST',
        path: /^\/tokens\/$/,
        handle(request) {
          const { value: body, refusal } = jsonObject(request);
          if (refusal) return refusal;
          const wrong = required(body, [['allowed_apps', (v) => isStringList(v, 20) && v.length > 0, 'a list of app aliases'],
            ['token_expiration', (v) => Number.isInteger(v) && v > 0, 'a number of seconds']]);
          return wrong ?? { status: 201, body: JSON.stringify(`fal-token-${randomBytes(6).toString('hex')}`) };
        },
      },
    ],
  };
}

// Audio as the speech vendors send it when asked for mp3_44100_128: MPEG audio at 44.1 kHz,
// 128 kb/s, of a clip (ffmpeg's input), by default half a second of a tone.
const mp3s = new Map();
export function mp3Of(input = 'sine=frequency=440:duration=0.5') {
  if (!mp3s.has(input)) {
    const source = input.startsWith('sine=') ? ['-f', 'lavfi', '-i', input] : ['-i', input];
    mp3s.set(input, execFileSync('ffmpeg', ['-v', 'error', ...source, '-ar', '44100', '-b:a', '128k', '-f', 'mp3', 'pipe:1'], { maxBuffer: 64 << 20 }));
  }
  return mp3s.get(input);
}

// ElevenLabs, https://elevenlabs.io/docs/api-reference: text-to-speech/convert (POST
// /v1/text-to-speech/{voice_id}, JSON with `text` required), speech-to-speech/convert (POST
// /v1/speech-to-speech/{voice_id}, multipart with the file `audio` required) and voices/ivc/create
// (POST /v1/voices/add, multipart with `name` and one or more files `files`); key in xi-api-key.
function elevenLabsApi(key, { audio }) {
  let clones = 0;
  const refuse = (why) => ({ status: 401, json: { detail: { status: why === 'missing' ? 'needs_authorization' : 'invalid_api_key', message: 'Invalid API key' } } });
  const outputFormat = (query) => !query.has('output_format') || /^(mp3|pcm|ulaw|alaw|opus)_\d+(_\d+)?$/.test(query.get('output_format'));
  const file = (form, name) => form?.getAll(name).filter((v) => typeof v === 'object' && v !== null && 'arrayBuffer' in v) ?? [];
  return {
    notFound: { detail: 'Not Found' },
    authorize: keyHeader('xi-api-key', key, refuse),
    routes: [
      {
        name: 'textToSpeech',
        method: 'POST',
        path: /^\/v1\/text-to-speech\/([A-Za-z0-9_-]+)$/,
        handle(request) {
          if (!outputFormat(request.query)) return validation(['output_format'], 'a known output format');
          const { value: body, refusal } = jsonObject(request);
          if (refusal) return refusal;
          return required(body, [['text', filled, 'a text']]) ?? { body: audio(), type: 'audio/mpeg' };
        },
      },
      {
        name: 'speechToSpeech',
        method: 'POST',
        path: /^\/v1\/speech-to-speech\/([A-Za-z0-9_-]+)$/,
        handle(request) {
          if (!outputFormat(request.query)) return validation(['output_format'], 'a known output format');
          if (!request.form) return validation([], 'a multipart form');
          if (file(request.form, 'audio').length !== 1) return fieldRequired('audio');
          return { body: audio(), type: 'audio/mpeg' };
        },
      },
      {
        name: 'addVoice',
        method: 'POST',
        path: /^\/v1\/voices\/add$/,
        handle(request) {
          if (!request.form) return validation([], 'a multipart form');
          const name = request.form.get('name');
          if (typeof name !== 'string' || name.length === 0) return fieldRequired('name');
          if (file(request.form, 'files').length === 0) return fieldRequired('files');
          return { json: { voice_id: `el-clone-${++clones}`, requires_verification: false } };
        },
      },
    ],
  };
}

// Cartesia, https://docs.cartesia.ai/2024-06-10/api-reference/tts/bytes: POST /tts/bytes with
// X-API-Key and the Cartesia-Version header (required), JSON with model_id, transcript,
// voice {mode: "id", id} and output_format (container raw, wav or mp3, with its own fields).
function cartesiaApi(key, { audio }) {
  const versions = ['2024-06-10', '2024-11-13', '2025-04-16'];
  const outputFormat = (f) =>
    isObject(f) && Number.isInteger(f.sample_rate) &&
    ((f.container === 'mp3' && Number.isInteger(f.bit_rate)) || (['raw', 'wav'].includes(f.container) && text(f.encoding)));
  return {
    notFound: { error: 'Not found' },
    authorize: (headers) => {
      if (!versions.includes(headers['cartesia-version'])) return { status: 400, json: { error: 'Missing or unsupported Cartesia-Version header' } };
      return keyHeader('x-api-key', key, () => ({ status: 401, json: { error: 'Invalid API key' } }))(headers);
    },
    routes: [
      {
        name: 'ttsBytes',
        method: 'POST',
        path: /^\/tts\/bytes$/,
        handle(request) {
          const { value: body, refusal } = jsonObject(request);
          if (refusal) return refusal;
          const wrong = required(body, [['model_id', filled, 'a model id'], ['transcript', filled, 'a text'],
            ['voice', (v) => isObject(v) && v.mode === 'id' && filled(v.id), 'a voice {mode: "id", id}'],
            ['output_format', outputFormat, 'an output format']]);
          return wrong ?? { body: audio(), type: 'audio/mpeg' };
        },
      },
    ],
  };
}

// Every vendor's fake on its own loopback port. `keys` are the account keys each accepts (any key
// when a vendor has none); `calls` records every request with the status it got.
export async function startVendorApis({ keys = {}, decart = decartKeyStore(), audio = () => mp3Of(), videoUrl } = {}) {
  const calls = [];
  const record = (call) => calls.push(call);
  const simliSessions = new Set();
  let clipUrl = videoUrl;
  const apis = {
    decart: await startApi('decart', decartApi(keys.decart, decart), record),
    simli: await startApi('simli', simliApi(keys.simli, simliSessions), record),
    fal: await startApi('fal', falRunApi(keys.fal, { videoUrl: () => clipUrl ?? 'https://v3.fal.media/files/clip.mp4' }), record),
    falRest: await startApi('falRest', falRestApi(keys.fal), record),
    elevenlabs: await startApi('elevenlabs', elevenLabsApi(keys.elevenlabs, { audio }), record),
    cartesia: await startApi('cartesia', cartesiaApi(keys.cartesia, { audio }), record),
  };
  return {
    urls: Object.fromEntries(Object.entries(apis).map(([name, api]) => [name, api.url])),
    calls,
    decart,
    simliSessions,
    setVideoUrl: (url) => (clipUrl = url),
    // The answer a vendor's route gives instead of its own success, e.g. answer('elevenlabs', 'speechToSpeech', 200, clip, 'audio/wav').
    answer: (vendor, route, status, body, type) => apis[vendor].answer(route, status, body, type),
    close: () => Promise.all(Object.values(apis).map((api) => api.close())),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const options = JSON.parse(process.argv[2] ?? '{}');
  const fakes = await startVendorApis(options);
  const control = createServer((req, res) => {
    if (req.url === '/calls') return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(fakes.calls));
    res.writeHead(404).end();
  });
  const controlUrl = await listen(control);
  process.stdout.write(`${JSON.stringify({ urls: fakes.urls, control: controlUrl })}\n`);
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
}
