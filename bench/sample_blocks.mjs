// The cost of handing the core one block of 2048 samples through StudioCore.dispatchSamples
// (WebAssembly in Node's V8, as in the web view), beside a plain copy of the same block and the
// same block as JSON text, the way it would travel as an event.
//   node bench/sample_blocks.mjs [BLOCKS] [RUNS]
const [blocksArg, runsArg] = process.argv.slice(2);
const blocks = Number(blocksArg ?? 20000);
const runs = Number(runsArg ?? 3);
const here = new URL('.', import.meta.url).pathname;
const { default: createStudioCore } = await import(`${here}../web/src/core/wasm/studio_core.js`);
const module = await createStudioCore();

const SAMPLES = 2048;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const spread = (values) => `${median(values).toFixed(3)} (${Math.min(...values).toFixed(3)}–${Math.max(...values).toFixed(3)})`;

// Microseconds per block over `count` blocks, the blocks changing between calls as a capture's do.
function perBlock(count, block, step) {
  let sink = 0;
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    block[i % SAMPLES] = i & 0x7fff;
    sink += step(block, i);
  }
  const us = ((performance.now() - start) * 1000) / count;
  if (!Number.isFinite(sink)) throw new Error('no answers');
  return us;
}

const core = new module.StudioCore();
const info = (kind, rate) => JSON.stringify({ kind, sampleRate: rate, now: 1 });
const phrase = info('phraseAudio', 48000);
const pcm = info('avatarPcm16', 16000);
const floats = new Float32Array(SAMPLES).map((_, i) => Math.sin(i / 10));
const pcm16 = new Int16Array(SAMPLES).map((_, i) => i);
const copy = new Float32Array(SAMPLES);
const cases = {
  'dispatchSamples, Float32Array (phraseAudio)': () => perBlock(blocks, floats, (b) => core.dispatchSamples(phrase, b).length),
  'dispatchSamples, Int16Array (avatarPcm16)': () => perBlock(blocks, pcm16, (b) => core.dispatchSamples(pcm, b).length),
  'plain copy of the block (Float32Array.set)': () => perBlock(blocks, floats, (b) => (copy.set(b), copy[7])),
  'the block as JSON text (stringify and parse)': () =>
    perBlock(Math.max(1, blocks / 20), floats, (b) => JSON.parse(JSON.stringify({ type: 'samples', samples: Array.from(b) })).samples.length),
};
// Warm up every path before measuring.
for (const run of Object.values(cases)) run();
const figures = Object.fromEntries(Object.keys(cases).map((name) => [name, []]));
for (let r = 0; r < runs; r++) for (const [name, run] of Object.entries(cases)) figures[name].push(run());
core.delete();

console.log(`per block of ${SAMPLES} samples, ${blocks} blocks, ${runs} runs: median us (min–max)`);
for (const [name, values] of Object.entries(figures)) console.log(`  ${name.padEnd(46)} ${spread(values)}`);
const ratio = figures['dispatchSamples, Float32Array (phraseAudio)'].map((v, i) => v / figures['plain copy of the block (Float32Array.set)'][i]);
console.log(`  dispatchSamples / plain copy:                  ${spread(ratio)}x`);
