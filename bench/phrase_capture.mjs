// Phrase capture in the core (WebAssembly in Node's V8, as in the web view): the cost of one
// microphone block of 2048 samples through StudioCore.dispatchSamples while the capture runs,
// beside a plain copy of the same block. Speech is 24 loud blocks and 12 quiet ones, over and
// over, so the figure includes the pre-roll, the open phrase, and each phrase's WAV, request and
// the reply's audio (answered at once; the voice goes to a chosen device, so playback never pauses
// the capture).
//   node bench/phrase_capture.mjs [BLOCKS] [RUNS]
const [blocksArg, runsArg] = process.argv.slice(2);
const blocks = Number(blocksArg ?? 20000);
const runs = Number(runsArg ?? 3);
const here = new URL('.', import.meta.url).pathname;
const { default: createStudioCore } = await import(`${here}../web/src/core/wasm/studio_core.js`);
const module = await createStudioCore();

const SAMPLES = 2048;
const BLOCK_MS = (SAMPLES / 48000) * 1000;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${median(values).toFixed(3)} (${Math.min(...values).toFixed(3)}–${Math.max(...values).toFixed(3)})`;

// A signed-in studio with speech-to-speech whose capture runs at 48 kHz.
function capturingCore() {
  const core = new module.StudioCore();
  let now = 0;
  const send = (event) => JSON.parse(core.dispatch(JSON.stringify({ now: (now += 1), wallNow: 1_700_000_000_000 + now, ...event })));
  send({ type: 'start', seed: 1, origin: 'brivana://studio', capabilities: { mediaCapture: true, enumerateDevices: false, recorderVp9Opus: false, speechSynthesis: false } });
  const signIn = send({ type: 'signIn', serverUrl: '', email: 'ada@example.com', password: 'pw', createAccount: false }).find((c) => c.type === 'httpRequest');
  send({ type: 'httpResponse', requestId: signIn.requestId, status: 200, networkError: false, body: JSON.stringify({ token: 't', email: 'ada@example.com', providers: { elevenlabs: true } }) });
  const start = send({ type: 'toggleAvatarVoice' }).find((c) => c.type === 'phraseCaptureStart');
  send({ type: 'phraseCaptureStarted', capture: start.capture, ok: true, error: '', sampleRate: 48000 });
  send({ type: 'selectDevice', kind: 'output', deviceId: 'cable' });
  return { core, send };
}

const { core, send } = capturingCore();
const reply = JSON.stringify({ audioBase64: Buffer.from('ID3 converted audio').toString('base64'), audioMimeType: 'audio/mpeg' });
const loud = new Float32Array(SAMPLES).map((_, i) => 0.05 * Math.sin(i / 7));
const quiet = new Float32Array(SAMPLES);
const copy = new Float32Array(SAMPLES);
let t = 0;
function perBlock(count, step) {
  let sink = 0;
  const startAt = performance.now();
  for (let i = 0; i < count; i++) sink += step(i % 36 < 24 ? loud : quiet);
  const us = ((performance.now() - startAt) * 1000) / count;
  if (!Number.isFinite(sink)) throw new Error('no answers');
  return us;
}
let phrases = 0;
const cases = {
  'phrase capture (dispatchSamples, capturing)': () =>
    perBlock(blocks, (block) => {
      const answer = core.dispatchSamples(JSON.stringify({ kind: 'phraseAudio', sampleRate: 48000, now: (t += BLOCK_MS) }), block);
      if (answer.includes('speech-to-speech')) {
        phrases += 1;
        const request = JSON.parse(answer).find((c) => c.type === 'httpRequest');
        send({ type: 'httpResponse', requestId: request.requestId, status: 200, networkError: false, body: reply });
      }
      return answer.length;
    }),
  'plain copy of the block (Float32Array.set)': () => perBlock(blocks, (block) => (copy.set(block), copy[7])),
};
for (const run of Object.values(cases)) run();
const figures = Object.fromEntries(Object.keys(cases).map((name) => [name, []]));
for (let r = 0; r < runs; r++) for (const [name, run] of Object.entries(cases)) figures[name].push(run());
core.delete();
if (phrases === 0) throw new Error('the capture cut no phrase');

console.log(`per block of ${SAMPLES} samples at 48 kHz, ${blocks} blocks, ${runs} runs: median us (min–max); ${phrases} phrases converted`);
for (const [name, values] of Object.entries(figures)) console.log(`  ${name.padEnd(46)} ${spread(values)}`);
const ratio = figures['phrase capture (dispatchSamples, capturing)'].map((v, i) => v / figures['plain copy of the block (Float32Array.set)'][i]);
console.log(`  phrase capture / plain copy:                   ${spread(ratio)}x`);
console.log(`  one block lasts ${(BLOCK_MS * 1000).toFixed(0)} us of audio`);
