// The core's bookkeeping per demo frame in WebAssembly (Node's V8, as in the web view), beside
// the native build doing the same session and frames (bench/core_dispatch_bench.cpp). With
// "effects", one look update each instead: an effect selection, cycling the table, while live.
//   node bench/core_dispatch.mjs NATIVE_BENCH [FRAMES] [RUNS] [effects]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [nativeBench, framesArg, runsArg, mode] = process.argv.slice(2);
const effects = mode === 'effects';
const EFFECTS = ['fx-cyberpunk', 'fx-anime', 'fx-pixar', 'fx-noir', 'fx-golden', 'fx-holo', 'fx-none'];
const frames = Number(framesArg ?? 3000);
const runs = Number(runsArg ?? 3);
const here = new URL('.', import.meta.url).pathname;
const sessionFile = `${here}core_session.jsonl`;
const { default: createStudioCore } = await import(`${here}../web/src/core/wasm/studio_core.js`);
const module = await createStudioCore();

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const spread = (values) => `${percentile(values, 50).toFixed(2)} (${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)})`;

function wasmRun() {
  const core = new module.StudioCore();
  for (const line of readFileSync(sessionFile, 'utf8').split('\n')) if (line) core.dispatch(line);
  if (!core.viewModel().includes('"isLive":true')) throw new Error('the session did not end live');
  const events = [];
  for (let i = 0; i < frames; i++) {
    const t = 1000 + i * (1000 / 30);
    events.push(
      JSON.stringify(
        effects
          ? { type: 'selectEffect', now: t, wallNow: 1.7e12 + t, effectId: EFFECTS[i % EFFECTS.length] }
          : { type: 'demoFrame', now: t, wallNow: 1.7e12 + t, t },
      ),
    );
  }
  const us = [];
  let revision = core.revision();
  let sink = 0;
  for (const event of events) {
    const start = performance.now();
    sink += core.dispatch(event).length;
    if (core.revision() !== revision) {
      revision = core.revision();
      sink += core.viewModel().length;
    }
    us.push((performance.now() - start) * 1000);
  }
  core.delete();
  if (sink === 0) throw new Error('no answers');
  return percentile(us, 50);
}

const nativeMedian = () => {
  const out = execFileSync(nativeBench, [sessionFile, String(frames), ...(effects ? ['effects'] : [])], { encoding: 'utf8' });
  const median = Number(/([\d.]+) us median/.exec(out)?.[1]);
  if (!Number.isFinite(median)) throw new Error(`unexpected native output: ${out}`);
  return median;
};

const wasm = [], native = [], ratio = [];
for (let run = 0; run < runs; run++) {
  const w = wasmRun();
  const n = nativeMedian();
  wasm.push(w);
  native.push(n);
  ratio.push(w / n);
}
console.log(
  effects
    ? `one look update through the core (an effect selection while live: dispatch, view model), ${frames} updates, ${runs} runs`
    : `core bookkeeping per demo frame (dispatch, revision, view model when changed), ${frames} frames, ${runs} runs`,
);
console.log(`  wasm   median us: ${spread(wasm)}`);
console.log(`  native median us: ${spread(native)}`);
console.log(`  wasm / native:    ${spread(ratio)}x`);
