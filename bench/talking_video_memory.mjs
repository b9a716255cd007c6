// Server memory for the largest talking-video request (a 16 MiB portrait and an 18 MiB reference clip
// in Base64, about 40 MiB of JSON) relayed to a loopback video model: the rise of the backend's
// peak resident memory over its resting size, for one request and for four at once, beside the body.
// Usage: node bench/talking_video_memory.mjs SERVER_EXE [RUNS]
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { startBackend } from './listening_process.mjs';

const [serverExe, runsArg] = process.argv.slice(2);
if (!serverExe) throw new Error('usage: talking_video_memory.mjs SERVER_EXE [RUNS]');
const runs = Number(runsArg ?? 3);
const MiB = 1024 * 1024;

// The model: reads the whole input, answers with a video address.
let received = 0;
const model = createServer((req, res) => {
  let bytes = 0;
  req.on('data', (chunk) => (bytes += chunk.length));
  req.on('end', () => {
    received = bytes;
    res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"video":{"url":"https://cdn.test/v.mp4"}}');
  });
});
await new Promise((resolve) => model.listen(0, '127.0.0.1', resolve));
const modelUrl = `http://127.0.0.1:${model.address().port}`;

const backend = await startBackend(serverExe, { vendorKeys: { fal: 'bench-key' }, videoVendorUrl: modelUrl });
const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${backend.pid}/status`, 'utf8'))[1]);
// Clears the kernel's peak figure, so each measurement starts from the resting size.
const resetPeak = () => writeFileSync(`/proc/${backend.pid}/clear_refs`, '5');

try {
  const signUp = await fetch(`${backend.url}/api/auth/sign-up`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'bench@example.org', password: 'bench password 1' }),
  });
  const { token } = await signUp.json();
  const request = (image, reference) =>
    JSON.stringify({
      imageDataUrl: image,
      referenceVideoDataUrl: reference,
      scriptText: 'Hello from the memory benchmark.',
      modelId: 'kling/v4/reference-to-video',
      aspectRatio: '9:16',
      durationSec: 5,
    });
  const imagePrefix = 'data:image/png;base64,';
  const image = imagePrefix + 'A'.repeat(16 * MiB - imagePrefix.length);
  const reference = 'data:video/mp4;base64,' + Buffer.alloc(18 * MiB, 7).toString('base64');
  const body = request(image, reference);
  const send = async (text) => {
    const answer = await fetch(`${backend.url}/api/talking-video/generate`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: text,
    });
    const json = await answer.json();
    if (answer.status !== 200 || json.mode !== 'cloud-fal') throw new Error(`generate: ${answer.status} ${JSON.stringify(json).slice(0, 200)}`);
  };
  await send(request(imagePrefix + 'AAAA', ''));  // threads, speech engine and caches warmed up

  const rise = async (count) => {
    await new Promise((resolve) => setTimeout(resolve, 200));
    resetPeak();
    const resting = kib('VmRSS');
    await Promise.all(Array.from({ length: count }, () => send(body)));
    return (kib('VmHWM') - resting) / 1024;  // MiB
  };
  const bodyMiB = Buffer.byteLength(body) / MiB;
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  for (const count of [1, 4]) {
    const rises = [];
    for (let run = 0; run < runs; ++run) rises.push(await rise(count));
    const perRequest = median(rises) / count;
    console.log(
      `${count} at once: peak rise ${median(rises).toFixed(0)} MiB (range ${Math.min(...rises).toFixed(0)}–${Math.max(...rises).toFixed(0)}, ${runs} runs), ` +
        `${perRequest.toFixed(0)} MiB a request = ${(perRequest / bodyMiB).toFixed(2)}× its body`,
    );
  }
  console.log(`request body ${bodyMiB.toFixed(1)} MiB; the model received ${(received / MiB).toFixed(1)} MiB a call`);
} finally {
  backend.stop();
  model.close();
}
