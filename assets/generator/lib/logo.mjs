// Brivana mark: a rounded "B" drawn as one ribbon whose lower bowl opens into
// a voice wave, with a small "live" dot in the upper counter — camera + voice.
import { el, g, path, circle, linear, radial, svgDoc, blurFilters } from './svg.mjs';

const ACCENT = '#0A84FF';

function markDefs() {
  return (
    linear('mk-grad', [[0, '#5AC8FA'], [0.45, ACCENT], [1, '#5E5CE6']], 0, 0, 1, 1) +
    el('filter', { id: 'mk-glow', x: '-30%', y: '-30%', width: '160%', height: '160%' },
      el('feGaussianBlur', { in: 'SourceGraphic', stdDeviation: 22, result: 'bl' }) +
      el('feColorMatrix', { in: 'bl', type: 'matrix', values: '0 0 0 0 0.04  0 0 0 0 0.52  0 0 0 0 1  0 0 0 0.55 0', result: 'gl' }) +
      el('feMerge', {}, el('feMergeNode', { in: 'gl' }) + el('feMergeNode', { in: 'SourceGraphic' })))
  );
}

// The mark in a 1000×1000 box centred on (500, 500).
function mark() {
  const w = 92; // ribbon width
  const stroke = { fill: 'none', stroke: 'url(#mk-grad)', strokeWidth: w, strokeLinecap: 'round', strokeLinejoin: 'round' };
  // Stem + upper bowl + lower bowl as one continuous ribbon.
  const b =
    'M330,250 L330,750 ' + // stem (drawn bottom-up visually by the round caps)
    'M330,250 L545,250 C640,250 690,305 690,375 C690,445 640,490 560,490 L330,490 ' +
    'M330,490 L585,490 C690,490 745,550 745,625 C745,705 690,750 590,750 L330,750';
  // Voice wave bars inside the lower counter.
  const bars = [
    [480, 600, 650],
    [540, 575, 675],
    [600, 595, 655],
  ]
    .map(([x, y1, y2], i) => path(`M${x},${y1} L${x},${y2}`, { stroke: ['#7DD3FC', '#A5B4FC', '#C4B5FD'][i], strokeWidth: 30, strokeLinecap: 'round' }))
    .join('');
  const dot = circle(520, 372, 34, { fill: '#FF453A' }) + circle(510, 362, 10, { fill: '#ffffff', fillOpacity: 0.55 });
  return g({ filter: 'url(#mk-glow)' }, path(b, stroke)) + bars + dot;
}

export function logoSquare(size = 1024) {
  const defs =
    markDefs() +
    linear('tile', [[0, '#1A1D26'], [1, '#07080B']], 0, 0, 0.6, 1) +
    radial('tile-glow', [[0, ACCENT, 0.35], [1, ACCENT, 0]], 0.3, 0.2, 0.75) +
    linear('tile-edge', [[0, '#ffffff', 0.18], [0.5, '#ffffff', 0.02], [1, '#ffffff', 0.06]], 0, 0, 0, 1);
  const r = 224;
  const body =
    el('rect', { x: 16, y: 16, width: 992, height: 992, rx: r, fill: 'url(#tile)' }) +
    el('rect', { x: 16, y: 16, width: 992, height: 992, rx: r, fill: 'url(#tile-glow)' }) +
    el('rect', { x: 18, y: 18, width: 988, height: 988, rx: r - 2, fill: 'none', stroke: 'url(#tile-edge)', strokeWidth: 4 }) +
    g({ transform: 'translate(512 512) scale(0.74) translate(-537 -500)' }, mark());
  return svgDoc(size, size, defs, body);
}

function wideBackground(w, h) {
  return {
    defs:
      linear('wbg', [[0, '#0E1117'], [1, '#050608']], 0, 0, 0, 1) +
      radial('wglow', [[0, ACCENT, 0.28], [0.6, ACCENT, 0.05], [1, ACCENT, 0]], 0.5, 0.45, 0.7) +
      el('pattern', { id: 'grid', width: 48, height: 48, patternUnits: 'userSpaceOnUse' },
        path('M48,0 L0,0 L0,48', { fill: 'none', stroke: '#ffffff', strokeOpacity: 0.035, strokeWidth: 1 })),
    body:
      el('rect', { width: w, height: h, fill: 'url(#wbg)' }) +
      el('rect', { width: w, height: h, fill: 'url(#grid)' }) +
      el('rect', { width: w, height: h, fill: 'url(#wglow)' }),
  };
}

// Mark + wordmark. The group is centred in the page after layout (data-center),
// because the word's width depends on the font's metrics.
export function logoFull(w = 1024, h = 682) {
  const bg = wideBackground(w, h);
  const word = el('text', {
    x: 330, y: 392, fontFamily: 'DejaVu Sans', fontWeight: 700, fontSize: 132, letterSpacing: -3, fill: '#F5F7FA',
  }, 'Brivana');
  const tag = el('text', {
    x: 336, y: 452, fontFamily: 'DejaVu Sans', fontWeight: 400, fontSize: 30, letterSpacing: 9.5, fill: '#8E9AAF',
  }, 'LIVE AI AVATAR STUDIO');
  const body =
    bg.body +
    g({ 'data-center': `${w / 2},${h / 2}` },
      g({ transform: 'translate(10 214) scale(0.32)' }, mark()) + word + tag);
  return svgDoc(w, h, markDefs() + bg.defs + blurFilters([8]), body);
}

export function logoIcon(w = 1024, h = 682) {
  const bg = wideBackground(w, h);
  const body = bg.body + g({ transform: `translate(${w / 2} ${h / 2}) scale(0.5) translate(-537 -500)` }, mark());
  return svgDoc(w, h, markDefs() + bg.defs, body);
}
