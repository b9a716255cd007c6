// Memory while live: the host on the demo engine with the fake camera, beside a bare Qt web view
// playing the same camera in a <video>; the host process and its web engine processes summed,
// then by process role and, within each role, by kind of mapping.
//   node bench/live_memory.mjs HOST_EXE BARE_WEBVIEW_EXE [runs]
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FAKE_MEDIA, median, printSideBySide, sleep, STAGE_LIVE, treeMemory, withWebView } from './webview_process.mjs';

const [host, bare, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
const SETTLE_MS = 5000;

// The capture the studio requests, shown as it arrives.
const cameraPage = mkdtempSync(join(tmpdir(), 'brivana-bare-camera-'));
writeFileSync(
  join(cameraPage, 'camera.html'),
  `<!doctype html><body style="margin:0;background:#000">
<video id="camera" muted playsinline style="width:100vw;height:100vh"></video>
<script type="module">
  const stream = await navigator.mediaDevices.getUserMedia({
    video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } },
    audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  const video = document.getElementById('camera');
  video.srcObject = stream;
  await video.play();
</script></body>`,
);

const PLAYING = `(() => { const v = document.querySelector('video'); return !!v && !v.paused && v.readyState >= 2; })()`;

const studioLive = () =>
  withWebView(host, [], FAKE_MEDIA, async ({ pid, run, until }) => {
    await until(`!!document.querySelector('[data-settings-loaded="true"]')`, 'the studio');
    await run(`[...document.querySelectorAll('nav[aria-label="Camera studio controls"] button')]
      .find((b) => b.textContent.includes('Go Live')).click()`);
    await until(STAGE_LIVE, 'the live stage', 30_000);
    await sleep(SETTLE_MS);
    return treeMemory(pid);
  });

const barePlaying = () =>
  withWebView(bare, [cameraPage, '/camera.html'], FAKE_MEDIA, async ({ pid, until }) => {
    await until(PLAYING, 'the camera');
    await sleep(SETTLE_MS);
    return treeMemory(pid);
  });

const studio = [];
const bareRuns = [];
for (let i = 0; i < runs; i++) {
  studio.push(await studioLive());
  bareRuns.push(await barePlaying());
}
const names = ['host live (demo)', 'bare Qt web view playing the camera'];
printSideBySide('RSS', 'MiB', studio.map((m) => m.rss), bareRuns.map((m) => m.rss), names);
printSideBySide('PSS', 'MiB', studio.map((m) => m.pss), bareRuns.map((m) => m.pss), names);
console.log(`processes: host ${studio[0].processes}, bare ${bareRuns[0].processes}`);
// Where the difference lies, in the last run of each: RSS / PSS in MiB by process role.
const roles = (m) =>
  Object.entries(m.byRole)
    .map(([role, r]) => `${role} ×${r.processes} ${r.rss.toFixed(0)} / ${r.pss.toFixed(0)}`)
    .join(', ');
console.log(`by role (RSS / PSS MiB), host: ${roles(studio.at(-1))}`);
console.log(`by role (RSS / PSS MiB), bare: ${roles(bareRuns.at(-1))}`);
// And each role's RSS by kind of mapping, medians over the runs.
const kindMedians = (ms, role) =>
  Object.keys(ms[0].byRole[role]?.kinds ?? {})
    .map((kind) => `${kind} ${median(ms.map((m) => m.byRole[role]?.kinds[kind] ?? 0)).toFixed(0)}`)
    .join(', ');
for (const role of Object.keys(studio[0].byRole))
  console.log(`${role} RSS by mapping (MiB), host: ${kindMedians(studio, role)}; bare: ${kindMedians(bareRuns, role)}`);
