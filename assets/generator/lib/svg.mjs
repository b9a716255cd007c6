// Small SVG helpers shared by the logo and portrait drawings.

export const CX = 512;

// Deterministic PRNG so every run produces byte-identical drawings.
export function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const f = (n) => (Math.round(n * 10) / 10).toString();

// Smooth curve through points (Catmull-Rom converted to cubic Béziers).
// With move=false the path continues from the current point (must be pts[0]).
export function spline(pts, closed = true, tension = 1, move = true) {
  const n = pts.length;
  const at = (i) => (closed ? pts[(i + n) % n] : pts[Math.max(0, Math.min(n - 1, i))]);
  let d = move ? `M${f(pts[0][0])},${f(pts[0][1])}` : '';
  const segs = closed ? n : n - 1;
  for (let i = 0; i < segs; i++) {
    const p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
    const c1 = [p1[0] + ((p2[0] - p0[0]) / 6) * tension, p1[1] + ((p2[1] - p0[1]) / 6) * tension];
    const c2 = [p2[0] - ((p3[0] - p1[0]) / 6) * tension, p2[1] - ((p3[1] - p1[1]) / 6) * tension];
    d += ` C${f(c1[0])},${f(c1[1])} ${f(c2[0])},${f(c2[1])} ${f(p2[0])},${f(p2[1])}`;
  }
  return closed ? d + ' Z' : d;
}

// Right-hand outline (from the centre line at the top to the centre line at
// the bottom) mirrored into a closed, symmetric outline.
export function mirror(right, cx = CX) {
  const left = right.slice(1, -1).reverse().map(([x, y]) => [2 * cx - x, y]);
  return [...right, ...left];
}

// SVG attributes that really are camelCase; everything else (strokeWidth,
// stopColor, ...) is written in its kebab-case presentation form.
const CAMEL = new Set(['stdDeviation', 'baseFrequency', 'numOctaves', 'patternUnits', 'gradientUnits', 'gradientTransform', 'viewBox', 'preserveAspectRatio', 'stitchTiles']);

export function attrs(o) {
  return Object.entries(o)
    .filter(([, v]) => v !== undefined && v !== null && v !== false)
    .map(([k, v]) => `${CAMEL.has(k) ? k : k.replace(/[A-Z]/g, (m) => '-' + m.toLowerCase())}="${typeof v === 'number' ? f(v) : v}"`)
    .join(' ');
}

export const el = (tag, o = {}, inner = '') =>
  inner === '' ? `<${tag} ${attrs(o)}/>` : `<${tag} ${attrs(o)}>${inner}</${tag}>`;
export const path = (d, o = {}) => el('path', { d, ...o });
export const ellipse = (cx, cy, rx, ry, o = {}) => el('ellipse', { cx, cy, rx, ry, ...o });
export const circle = (cx, cy, r, o = {}) => el('circle', { cx, cy, r, ...o });
export const g = (o, inner) => el('g', o, inner);

export function linear(id, stops, x1 = 0, y1 = 0, x2 = 0, y2 = 1, extra = {}) {
  return el('linearGradient', { id, x1, y1, x2, y2, ...extra }, stopList(stops));
}
export function radial(id, stops, cx = 0.5, cy = 0.5, r = 0.5, extra = {}) {
  return el('radialGradient', { id, cx, cy, r, ...extra }, stopList(stops));
}
function stopList(stops) {
  return stops
    .map(([o, c, a]) => el('stop', { offset: o, stopColor: c, stopOpacity: a === undefined ? 1 : a }))
    .join('');
}

// Gaussian blur filters b1..b60, referenced as url(#bN).
export function blurFilters(levels = [1, 2, 3, 5, 8, 12, 18, 26, 40, 60]) {
  return levels
    .map((s) =>
      el('filter', { id: `b${s}`, x: '-50%', y: '-50%', width: '200%', height: '200%' },
        el('feGaussianBlur', { stdDeviation: s })))
    .join('');
}

// Colour arithmetic on #rrggbb strings.
export function hex2rgb(h) {
  const n = parseInt(h.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}
export function rgb2hex([r, g, b]) {
  const c = (v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0');
  return `#${c(r)}${c(g)}${c(b)}`;
}
export function mix(a, b, t) {
  const A = hex2rgb(a), B = hex2rgb(b);
  return rgb2hex(A.map((v, i) => v + (B[i] - v) * t));
}
export const shade = (c, t) => mix(c, '#000000', t);
export const tint = (c, t) => mix(c, '#ffffff', t);

export function svgDoc(w, h, defs, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}"><defs>${defs}</defs>${body}</svg>`;
}

// Ray-casting point-in-polygon, used to scatter hair strokes inside a shape.
export function inside(pt, poly) {
  let c = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [xi, yi] = poly[i], [xj, yj] = poly[j];
    if (yi > pt[1] !== yj > pt[1] && pt[0] < ((xj - xi) * (pt[1] - yi)) / (yj - yi) + xi) c = !c;
  }
  return c;
}
