// Time from starting the host process to the interface's first paint, beside a bare Qt web view
// loading the same built page; the two alternate, each start a fresh process.
//   node bench/first_paint.mjs HOST_EXE BARE_WEBVIEW_EXE [runs]
import { printSideBySide, withWebView } from './webview_process.mjs';

const [host, bare, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 5);
const page = new URL('../web/dist', import.meta.url).pathname;

// The wall-clock time of the first contentful paint, once the studio has mounted.
const PAINTED = `(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];
  return p && document.querySelector('[data-studio-app]') ? performance.timeOrigin + p.startTime : null; })()`;

const once = (exe, args) =>
  withWebView(exe, args, {}, async ({ started, until }) => (await until(PAINTED, 'first paint')) - started);

const studio = [];
const bareRuns = [];
for (let i = 0; i < runs; i++) {
  studio.push(await once(host, []));
  bareRuns.push(await once(bare, [page]));
}
printSideBySide('start → first contentful paint', 'ms', studio, bareRuns, ['host', 'bare Qt web view']);
