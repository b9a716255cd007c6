// Persona portraits: one parametric head-and-shoulders painter (webcam framing,
// key light from the upper left) driven by per-persona face, skin, hair and
// clothing parameters. The anime persona has its own cel-shaded painter.
import {
  CX, rng, spline, mirror, inside, el, path, ellipse, circle, g, linear, radial,
  blurFilters, svgDoc, mix, shade, tint,
} from './svg.mjs';
import { animePortrait } from './anime.mjs';

const BASE = {
  top: 222, hw: 148, templeY: 390, cheekY: 472, jawHw: 112, jawY: 620, chinY: 696, chinHw: 40,
  eyeY: 458, eyeDx: 64, eyeW: 30, eyeH: 12.5, irisR: 12.5, tilt: 2, crease: 9, lashes: 0, lidLine: 2.6, monolid: false,
  browY: 414, browArch: 7, browThick: 11, browTail: 1.3,
  noseY: 552, noseW: 29, mouthY: 614, mouthW: 43, lipTop: 8, lipBot: 11, smile: 3,
  neckHw: 64, shoulderHw: 350, blushA: 0.18, sheen: 0.3,
};

export const PERSONAS = {
  marcus: {
    ...BASE, hw: 152, jawHw: 128, jawY: 632, chinY: 708, chinHw: 56, browThick: 13, browArch: 4, browY: 412,
    noseW: 31, mouthW: 48, lipTop: 8, lipBot: 11, smile: 5, neckHw: 106, shoulderHw: 395, blushA: 0.08,
    skin: { light: '#F4D0B4', base: '#E0A886', shadow: '#B67B5C', deep: '#7A4A34', lip: '#B97462' },
    hair: { base: '#5A3C26', light: '#8E6646', dark: '#2E1D10', style: 'crop', facial: 'stubble' },
    brow: '#4A3020', iris: ['#8FB0CC', '#4F6F8F', '#22364A'],
    clothes: { style: 'tee', base: '#3A3D43' },
    bg: { top: '#2A3E5E', bottom: '#0E1828', glow: '#6B9BD8', accent: '#0A84FF' },
  },
  elena: {
    ...BASE, hw: 142, jawHw: 110, jawY: 618, chinY: 694, chinHw: 40, eyeW: 31, eyeH: 13.5, irisR: 12.8, lashes: 1, lidLine: 3.2,
    browThick: 9, browArch: 9, browY: 410, noseW: 25, mouthW: 46, lipTop: 10, lipBot: 14, smile: 6, neckHw: 84, shoulderHw: 335,
    blushA: 0.22,
    skin: { light: '#FCE6D8', base: '#F1C6AD', shadow: '#CF967C', deep: '#8E5847', lip: '#C9706C' },
    hair: { base: '#9A6E42', light: '#D6AA70', dark: '#563A1E', style: 'wavy' },
    brow: '#7A4B2C', iris: ['#A8BC7A', '#6A8A4E', '#2F4426'],
    clothes: { style: 'knit', base: '#EDE2CC' },
    bg: { top: '#2F6453', bottom: '#112A22', glow: '#8FD3B4', accent: '#10B981' },
  },
  nova: {
    ...BASE, hw: 146, jawHw: 114, jawY: 616, chinY: 690, chinHw: 40, cheekY: 480, eyeW: 29, eyeH: 10.5, irisR: 11.5, tilt: 4,
    crease: 0, monolid: true, lashes: 0.6, lidLine: 3.4, browThick: 8.5, browArch: 5, browY: 416, browTail: 1.35,
    noseW: 27, mouthW: 42, lipTop: 9, lipBot: 13, smile: 5, neckHw: 82, shoulderHw: 330, earsHidden: true, blushA: 0.2,
    skin: { light: '#FAE2CB', base: '#EBC5A2', shadow: '#C6977A', deep: '#84584A', lip: '#C87570' },
    hair: { base: '#17151A', light: '#54505E', dark: '#050506', style: 'bangs' },
    brow: '#2A2024', iris: ['#6A4630', '#3A2418', '#140C08'],
    clothes: { style: 'black', base: '#131316' },
    bg: { top: '#9B4274', bottom: '#3E1530', glow: '#F5A7CB', accent: '#EC4899' },
  },
  director: {
    ...BASE, hw: 154, jawHw: 130, jawY: 634, chinY: 708, chinHw: 56, browThick: 12, browArch: 4, browY: 414,
    noseW: 38, noseY: 556, mouthW: 50, lipTop: 11, lipBot: 15, mouthY: 620, smile: 5, neckHw: 108, shoulderHw: 405,
    blushA: 0.0, sheen: 0.55,
    skin: { light: '#A06B48', base: '#74472D', shadow: '#52301D', deep: '#2A170D', lip: '#6E3D30' },
    hair: { base: '#120E0C', light: '#3E342D', dark: '#050403', style: 'buzz', facial: 'beard' },
    brow: '#130D0A', iris: ['#5A3A22', '#2A1A10', '#0E0805'],
    clothes: { style: 'overshirt', base: '#22304F', tee: '#F1F1EE' },
    bg: { top: '#DCE3EC', bottom: '#97A3B5', glow: '#FFFFFF', accent: '#CBD5E1' },
  },
  brivana3d: {
    ...BASE, hw: 146, jawHw: 114, jawY: 618, chinY: 694, chinHw: 42, eyeW: 31, eyeH: 13.5, irisR: 13, lashes: 1.1, lidLine: 3.4,
    browThick: 10, browArch: 9, browY: 410, noseW: 30, mouthW: 48, lipTop: 11, lipBot: 15, smile: 7, neckHw: 84, shoulderHw: 338,
    blushA: 0.2, sheen: 0.4,
    skin: { light: '#E6B893', base: '#C58C64', shadow: '#9A6446', deep: '#5A3624', lip: '#A85A50' },
    hair: { base: '#2E1B11', light: '#7A4B2C', dark: '#140A05', style: 'curly' },
    brow: '#2A170D', iris: ['#7A5030', '#4A2C18', '#1A0E06'],
    clothes: { style: 'shirt', base: '#646B3B' },
    bg: { top: '#4AA6D6', bottom: '#1A5680', glow: '#B0E6FB', accent: '#38BDF8' },
  },
  sora: { anime: true },
};

// ---------------------------------------------------------------- background

function backdrop(p, r) {
  const { top, bottom, glow, accent } = p.bg;
  let s = el('rect', { width: 1024, height: 1024, fill: 'url(#wall)' });
  // Window light at the upper left, the key light's source.
  s += ellipse(150, 180, 300, 340, { fill: glow, opacity: 0.45, filter: 'url(#b60)' });
  // Out-of-focus room furniture: a shelf block and a tall plant/lamp on the right.
  s += el('rect', { x: 770, y: 120, width: 230, height: 520, rx: 20, fill: shade(bottom, 0.25), opacity: 0.45, filter: 'url(#b26)' });
  s += el('rect', { x: 790, y: 300, width: 200, height: 14, fill: tint(top, 0.3), opacity: 0.35, filter: 'url(#b8)' });
  s += el('rect', { x: 790, y: 470, width: 200, height: 14, fill: tint(top, 0.3), opacity: 0.3, filter: 'url(#b8)' });
  s += el('rect', { x: 20, y: 560, width: 170, height: 464, rx: 30, fill: shade(bottom, 0.3), opacity: 0.5, filter: 'url(#b26)' });
  // Bokeh.
  for (let i = 0; i < 14; i++) {
    const x = r() < 0.5 ? 40 + r() * 230 : 760 + r() * 240;
    const y = 60 + r() * 700;
    s += circle(x, y, 14 + r() * 30, { fill: r() < 0.35 ? accent : glow, opacity: 0.08 + r() * 0.16, filter: 'url(#b5)' });
  }
  // Soft rim of light behind the head separates it from the wall.
  s += ellipse(CX, 430, 330, 360, { fill: glow, opacity: 0.16, filter: 'url(#b60)' });
  return s;
}

// ---------------------------------------------------------------- head

function facePoints(p) {
  const { hw } = p;
  return mirror([
    [CX, p.top],
    [CX + hw * 0.62, p.top + 20],
    [CX + hw * 0.94, p.top + 98],
    [CX + hw, p.templeY + 30],
    [CX + hw * 0.985, p.cheekY],
    [CX + hw * 0.95, 545],
    [CX + p.jawHw, p.jawY],
    [CX + p.chinHw + 18, p.chinY - 10],
    [CX, p.chinY],
  ]);
}

function ears(p) {
  let s = '';
  for (const d of [-1, 1]) {
    const x = (dx) => CX + d * (p.hw + dx);
    const pts = [[x(-8), 432], [x(12), 426], [x(26), 446], [x(25), 490], [x(14), 528], [x(-2), 545], [x(-10), 520]];
    s += path(spline(pts), { fill: d < 0 ? p.skin.base : p.skin.shadow });
    s += path(spline([[x(2), 446], [x(15), 450], [x(15), 490], [x(6), 515]], false), {
      fill: 'none', stroke: p.skin.deep, strokeWidth: 5, strokeOpacity: 0.45, strokeLinecap: 'round', filter: 'url(#b2)',
    });
  }
  return s;
}

function neckOutline(p) {
  const n = p.neckHw;
  return spline(mirror([[CX, 560], [CX + n, 580], [CX + n - 4, 700], [CX + n + 2, 790], [CX + n + 50, 850], [CX + n + 60, 960], [CX, 960]]));
}

function neck(p) {
  const n = p.neckHw;
  let s = path(neckOutline(p), { fill: 'url(#neck)' });
  // Shadow cast by the jaw, strongest on the far (right) side.
  s += g({ clipPath: 'url(#neck-clip)' },
    ellipse(CX + 10, p.chinY - 10, p.jawHw + 10, 70, { fill: p.skin.deep, opacity: 0.55, filter: 'url(#b18)' }) +
    ellipse(CX + n, 760, 30, 120, { fill: p.skin.deep, opacity: 0.35, filter: 'url(#b18)' }) +
    // Sternocleidomastoid hints.
    path(`M${CX - n + 14},680 Q${CX - 20},780 ${CX - 8},840`, { stroke: p.skin.shadow, strokeWidth: 10, fill: 'none', opacity: 0.35, filter: 'url(#b5)' }) +
    path(`M${CX + n - 14},680 Q${CX + 20},780 ${CX + 8},840`, { stroke: p.skin.deep, strokeWidth: 10, fill: 'none', opacity: 0.25, filter: 'url(#b5)' }) +
    // Collarbones (only visible with open necklines).
    path(`M${CX - 150},880 Q${CX - 70},862 ${CX - 18},872`, { stroke: p.skin.light, strokeWidth: 8, fill: 'none', opacity: 0.35, filter: 'url(#b3)' }) +
    path(`M${CX + 150},880 Q${CX + 70},862 ${CX + 18},872`, { stroke: p.skin.light, strokeWidth: 8, fill: 'none', opacity: 0.25, filter: 'url(#b3)' }) +
    path(`M${CX - 140},892 Q${CX - 70},876 ${CX - 20},886`, { stroke: p.skin.deep, strokeWidth: 5, fill: 'none', opacity: 0.25, filter: 'url(#b3)' }) +
    path(`M${CX + 140},892 Q${CX + 70},876 ${CX + 20},886`, { stroke: p.skin.deep, strokeWidth: 5, fill: 'none', opacity: 0.25, filter: 'url(#b3)' }));
  return s;
}

function faceShading(p) {
  const { skin: k, hw } = p;
  let s = '';
  // Turn of the form away from the key light.
  s += el('rect', { x: CX - hw - 10, y: p.top, width: 2 * hw + 20, height: p.chinY - p.top + 10, fill: 'url(#form)' });
  s += ellipse(CX + hw * 0.98, 510, 100, 280, { fill: k.shadow, opacity: 0.75, filter: 'url(#b40)' });
  // Hollows under the cheekbones.
  for (const d of [-1, 1]) s += ellipse(CX + d * hw * 0.72, 598, 30, 46, { fill: k.shadow, opacity: d > 0 ? 0.35 : 0.2, filter: 'url(#b18)' });
  // Temples.
  for (const d of [-1, 1]) s += ellipse(CX + d * hw * 0.92, 400, 30, 60, { fill: k.shadow, opacity: 0.35, filter: 'url(#b18)' });
  s += ellipse(CX - hw * 1.02, 500, 40, 240, { fill: k.shadow, opacity: 0.35, filter: 'url(#b26)' });
  // Hairline/forehead and temple shadow.
  s += ellipse(CX, p.top + 70, hw * 1.05, 70, { fill: k.shadow, opacity: 0.45, filter: 'url(#b18)' });
  // Eye sockets.
  for (const d of [-1, 1]) {
    s += ellipse(CX + d * p.eyeDx, p.eyeY - 6, 46, 26, { fill: k.deep, opacity: d > 0 ? 0.28 : 0.2, filter: 'url(#b8)' });
  }
  // Cheekbones and forehead catching the light.
  s += ellipse(CX - 74, 528, 44, 28, { fill: k.light, opacity: 0.45, filter: 'url(#b18)' });
  s += ellipse(CX + 82, 528, 34, 24, { fill: k.light, opacity: 0.2, filter: 'url(#b18)' });
  s += ellipse(CX - 20, 345, 80, 40, { fill: k.light, opacity: 0.45, filter: 'url(#b26)' });
  // Blush.
  for (const d of [-1, 1]) {
    s += ellipse(CX + d * 80, 548, 42, 26, { fill: '#E0706A', opacity: p.blushA, filter: 'url(#b18)' });
  }
  // Nasolabial folds, gentle because the smile is soft.
  for (const d of [-1, 1]) {
    s += path(`M${CX + d * (p.noseW + 8)},${p.noseY - 4} Q${CX + d * (p.mouthW + 14)},${p.mouthY - 24} ${CX + d * (p.mouthW + 10)},${p.mouthY + 14}`, {
      fill: 'none', stroke: k.deep, strokeWidth: 6, opacity: d > 0 ? 0.28 : 0.18, filter: 'url(#b5)',
    });
    s += path(`M${CX + d * (p.noseW + 16)},${p.noseY} Q${CX + d * (p.mouthW + 22)},${p.mouthY - 20} ${CX + d * (p.mouthW + 20)},${p.mouthY + 10}`, {
      fill: 'none', stroke: k.light, strokeWidth: 8, opacity: d > 0 ? 0.1 : 0.25, filter: 'url(#b5)',
    });
  }
  // Underside of the jaw and chin.
  s += ellipse(CX + 10, p.chinY + 18, p.jawHw + 20, 46, { fill: k.deep, opacity: 0.45, filter: 'url(#b18)' });
  s += ellipse(CX - 6, p.chinY - 32, 28, 15, { fill: k.light, opacity: 0.35, filter: 'url(#b8)' });
  // Specular sheen (forehead, nose bridge, cheekbone): reads as real skin, stronger on deep tones.
  s += ellipse(CX - 26, 340, 46, 20, { fill: '#ffffff', opacity: p.sheen * 0.35, filter: 'url(#b12)' });
  s += ellipse(CX - 84, 520, 20, 10, { fill: '#ffffff', opacity: p.sheen * 0.3, filter: 'url(#b8)' });
  return s;
}

function eyes(p) {
  let s = '';
  const H = p.eyeH, W = p.eyeW;
  for (const d of [-1, 1]) {
    const ex = CX + d * p.eyeDx, ey = p.eyeY;
    const inner = [ex - d * W, ey + (p.monolid ? 3 : 1.5)];
    const outer = [ex + d * W, ey - p.tilt];
    const up = `M${inner[0]},${inner[1]} C${inner[0] + d * W * 0.35},${ey - H * 1.55} ${outer[0] - d * W * 0.45},${ey - H * 1.45} ${outer[0]},${outer[1]}`;
    const low = `C${outer[0] - d * W * 0.35},${ey + H * 1.0} ${inner[0] + d * W * 0.4},${ey + H * 1.05} ${inner[0]},${inner[1]} Z`;
    const id = `eye${d}`;
    s += el('clipPath', { id }, path(up + ' ' + low));
    // Upper lid skin / lid shadow.
    s += ellipse(ex + d * 2, ey - H * 1.2, W * 1.05, H * 1.1, { fill: p.skin.shadow, opacity: 0.35, filter: 'url(#b5)' });
    s += path(up + ' ' + low, { fill: 'url(#sclera)' });
    s += g({ clipPath: `url(#${id})` },
      circle(ex + d * 1.5, ey + 0.5, p.irisR, { fill: `url(#iris)` }) +
      circle(ex + d * 1.5, ey + 0.5, p.irisR, { fill: 'none', stroke: p.iris[2], strokeWidth: 2, opacity: 0.8 }) +
      circle(ex + d * 1.5, ey + 0.5, p.irisR * 0.42, { fill: '#0B0807' }) +
      // Lid shadow across the top of the eyeball.
      ellipse(ex, ey - H * 1.1, W * 1.2, H * 0.9, { fill: p.skin.deep, opacity: 0.45, filter: 'url(#b3)' }) +
      circle(ex + d * 1.5 - 4.5, ey - 4, 3.4, { fill: '#ffffff', opacity: 0.95 }) +
      circle(ex + d * 1.5 + 5, ey + 5, 1.6, { fill: '#ffffff', opacity: 0.5 }));
    // Lash line.
    s += path(up, { fill: 'none', stroke: '#1E130E', strokeWidth: p.lidLine, strokeLinecap: 'round', opacity: 0.92 });
    s += path(`M${outer[0]},${outer[1]} ${low.replace(/ Z$/, '')}`, { fill: 'none', stroke: p.skin.deep, strokeWidth: 1.6, opacity: 0.5 });
    // Lashes flicking outwards from the outer half.
    if (p.lashes > 0) {
      for (let i = 0; i < 6; i++) {
        const t = 0.45 + i * 0.1;
        const bx = inner[0] + (outer[0] - inner[0]) * t;
        const by = ey - H * 1.15 * Math.sin(Math.PI * Math.min(1, t * 1.05)) + (outer[1] - ey) * t;
        const len = (6 + i * 1.2) * p.lashes;
        s += path(`M${bx},${by} q${d * len * 0.4},${-len * 0.6} ${d * len},${-len * 0.7}`, {
          fill: 'none', stroke: '#1E130E', strokeWidth: 1.8, strokeLinecap: 'round', opacity: 0.85,
        });
      }
    }
    // Crease (or the soft single lid with an inner fold).
    if (p.crease > 0) {
      s += path(`M${inner[0] + d * W * 0.2},${ey - H * 0.95 - p.crease * 0.6} C${ex - d * 4},${ey - H * 1.6 - p.crease} ${ex + d * W * 0.6},${ey - H * 1.35 - p.crease} ${outer[0] + d * 2},${outer[1] - p.crease * 0.5}`, {
        fill: 'none', stroke: p.skin.deep, strokeWidth: 2.4, opacity: 0.5, filter: 'url(#b1)',
      });
    } else {
      s += path(`M${inner[0] - d * 2},${inner[1] - 2} q${d * 8},-6 ${d * 16},-7`, { fill: 'none', stroke: p.skin.deep, strokeWidth: 2, opacity: 0.35, filter: 'url(#b1)' });
      s += path(`M${ex - d * 6},${ey - H * 1.5} Q${ex + d * 8},${ey - H * 1.9} ${outer[0]},${outer[1] - 5}`, { fill: 'none', stroke: p.skin.light, strokeWidth: 5, opacity: 0.4, filter: 'url(#b3)' });
    }
    // Soft under-eye shadow and lower lid highlight.
    s += path(`M${inner[0] + d * 4},${ey + H * 1.3} Q${ex},${ey + H * 2.1} ${outer[0] - d * 4},${ey + H * 0.9}`, { fill: 'none', stroke: p.skin.deep, strokeWidth: 4, opacity: 0.18, filter: 'url(#b3)' });
  }
  return s;
}

function brows(p, r) {
  let s = '';
  const W = p.eyeW, t = p.browThick, by = p.browY;
  for (const d of [-1, 1]) {
    const ex = CX + d * p.eyeDx;
    const inner = [ex - d * W * 0.95, by + 6];
    const peak = [ex + d * W * 0.45, by - p.browArch];
    const tail = [ex + d * W * p.browTail, by + 6];
    const pts = [
      [inner[0], inner[1] - t * 0.55], [peak[0], peak[1] - t * 0.45], [tail[0], tail[1] - t * 0.15],
      [tail[0] - d * 4, tail[1] + t * 0.15], [peak[0], peak[1] + t * 0.45], [inner[0], inner[1] + t * 0.5],
    ];
    s += path(spline(pts), { fill: p.brow, opacity: 0.85, filter: 'url(#b1)' });
    // Individual hairs so the brow is not a flat stamp.
    for (let i = 0; i < 26; i++) {
      const u = r();
      const x = inner[0] + (tail[0] - inner[0]) * u;
      const y = (u < 0.45 ? inner[1] + (peak[1] - inner[1]) * (u / 0.45) : peak[1] + (tail[1] - peak[1]) * ((u - 0.45) / 0.55)) + (r() - 0.5) * t * 0.7;
      const ang = u < 0.25 ? -1.2 : -0.35;
      s += path(`M${x},${y} l${d * 8 * Math.cos(ang)},${8 * Math.sin(ang)}`, { stroke: shade(p.brow, 0.3), strokeWidth: 1.4, opacity: 0.7, strokeLinecap: 'round' });
    }
  }
  return s;
}

function nose(p) {
  const { skin: k, noseY: ny, noseW: nw } = p;
  let s = '';
  // Bridge side planes.
  s += path(`M${CX + 16},${p.eyeY + 4} Q${CX + 22},${ny - 44} ${CX + nw * 0.9},${ny - 12}`, { fill: 'none', stroke: k.deep, strokeWidth: 12, opacity: 0.3, filter: 'url(#b8)' });
  s += path(`M${CX - 16},${p.eyeY + 4} Q${CX - 22},${ny - 44} ${CX - nw * 0.9},${ny - 12}`, { fill: 'none', stroke: k.shadow, strokeWidth: 10, opacity: 0.3, filter: 'url(#b8)' });
  s += path(`M${CX - 5},${p.eyeY + 12} L${CX - 6},${ny - 22}`, { stroke: k.light, strokeWidth: 9, opacity: 0.5, filter: 'url(#b5)' });
  // Tip.
  s += ellipse(CX - 3, ny - 10, nw * 0.42, 11, { fill: k.light, opacity: 0.55, filter: 'url(#b5)' });
  s += ellipse(CX - 5, ny - 14, 5, 4, { fill: '#ffffff', opacity: 0.25 + p.sheen * 0.3, filter: 'url(#b2)' });
  s += ellipse(CX + 2, ny + 12, nw * 0.85, 8, { fill: k.deep, opacity: 0.4, filter: 'url(#b5)' });
  for (const d of [-1, 1]) {
    s += path(`M${CX + d * nw * 0.3},${ny + 12} C${CX + d * nw * 0.95},${ny + 15} ${CX + d * nw * 1.12},${ny - 2} ${CX + d * nw * 0.78},${ny - 16}`, {
      fill: 'none', stroke: k.deep, strokeWidth: 3.2, opacity: 0.5, filter: 'url(#b1)', strokeLinecap: 'round',
    });
    s += ellipse(CX + d * nw * 0.42, ny + 8, 7.5, 3.6, { fill: shade(k.deep, 0.3), opacity: 0.8, filter: 'url(#b1)', transform: `rotate(${d * 14} ${CX + d * nw * 0.42} ${ny + 8})` });
  }
  return s;
}

function mouth(p) {
  const { skin: k, mouthY: my, mouthW: mw, lipTop: lt, lipBot: lb, smile: sm } = p;
  const L = [CX - mw, my - sm], R = [CX + mw, my - sm];
  const line = [[CX + mw * 0.55, my + 1.5], [CX, my + 2.5], [CX - mw * 0.55, my + 1.5]];
  const upper = [L, [CX - mw * 0.6, my - lt * 0.75], [CX - 11, my - lt * 1.15], [CX, my - lt * 0.82], [CX + 11, my - lt * 1.15], [CX + mw * 0.6, my - lt * 0.75], R, ...line];
  const lower = [R, [CX + mw * 0.55, my + lb * 0.85], [CX, my + lb * 1.08], [CX - mw * 0.55, my + lb * 0.85], L, ...line.slice().reverse()];
  let s = '';
  // Philtrum.
  s += path(`M${CX - 7},${p.noseY + 18} L${CX - 9},${my - lt - 2} M${CX + 7},${p.noseY + 18} L${CX + 9},${my - lt - 2}`, { stroke: k.light, strokeWidth: 4, opacity: 0.3, filter: 'url(#b2)' });
  s += ellipse(CX, my + lb + 10, mw * 0.55, 7, { fill: k.deep, opacity: 0.38, filter: 'url(#b5)' });
  s += g({ filter: 'url(#b1)' },
    path(spline(lower), { fill: 'url(#lipLow)' }) +
    path(spline(upper), { fill: shade(k.lip, 0.18) }));
  s += ellipse(CX - 6, my + lb * 0.5, mw * 0.32, lb * 0.22, { fill: '#ffffff', opacity: 0.22 + p.sheen * 0.15, filter: 'url(#b3)' });
  s += path(spline([L, ...line.slice().reverse(), R], false), { fill: 'none', stroke: shade(k.deep, 0.35), strokeWidth: 2.4, opacity: 0.8 });
  for (const d of [-1, 1]) s += circle(CX + d * (mw + 2), my - sm, 3.5, { fill: k.deep, opacity: 0.5, filter: 'url(#b2)' });
  return s;
}

// ---------------------------------------------------------------- hair

// Short strokes following a flow field, scattered inside poly.
function strokesIn(poly, r, n, colours, flow, len = [10, 22], width = [1.4, 3]) {
  const xs = poly.map((q) => q[0]), ys = poly.map((q) => q[1]);
  const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  let s = '';
  for (let i = 0, tries = 0; i < n && tries < n * 20; tries++) {
    const pt = [x0 + r() * (x1 - x0), y0 + r() * (y1 - y0)];
    if (!inside(pt, poly)) continue;
    i++;
    const a = flow(pt[0], pt[1]) + (r() - 0.5) * 0.35;
    const l = len[0] + r() * (len[1] - len[0]);
    const bend = (r() - 0.5) * l * 0.4;
    const ex = pt[0] + Math.cos(a) * l, ey = pt[1] + Math.sin(a) * l;
    s += path(`M${pt[0].toFixed(1)},${pt[1].toFixed(1)} Q${((pt[0] + ex) / 2 - Math.sin(a) * bend).toFixed(1)},${((pt[1] + ey) / 2 + Math.cos(a) * bend).toFixed(1)} ${ex.toFixed(1)},${ey.toFixed(1)}`, {
      fill: 'none', stroke: colours[Math.floor(r() * colours.length)], strokeWidth: width[0] + r() * (width[1] - width[0]),
      strokeLinecap: 'round', opacity: 0.35 + r() * 0.45,
    });
  }
  return s;
}

// Long flowing strands for straight or wavy hair.
function strands(r, n, x0, x1, yTop, yBot, colours, amp, freq, curveOut = 0, w = [1.5, 5.5], o = [0.2, 0.6]) {
  let s = '';
  for (let i = 0; i < n; i++) {
    const x = x0 + r() * (x1 - x0), ph = r() * 6.28, a = amp * (0.6 + r() * 0.8);
    const pts = [];
    for (let y = yTop + r() * 40; y <= yBot; y += 18) {
      const t = (y - yTop) / (yBot - yTop);
      pts.push([x + a * Math.sin(y * freq + ph) + curveOut * t * t * Math.sign(x - CX), y]);
    }
    if (pts.length < 2) continue;
    s += path(spline(pts, false), {
      fill: 'none', stroke: colours[Math.floor(r() * colours.length)], strokeWidth: w[0] + r() * (w[1] - w[0]), opacity: o[0] + r() * (o[1] - o[0]), strokeLinecap: 'round',
    });
  }
  return s;
}

function hairCrop(p, r) {
  const { hw, hair: h } = p;
  const poly = [
    [CX - hw - 5, 478], [CX - hw - 10, 400], [CX - hw + 2, 300], [CX - hw * 0.62, 212], [CX - hw * 0.1, 184],
    [CX + hw * 0.5, 192], [CX + hw + 4, 268], [CX + hw + 9, 380], [CX + hw + 5, 478],
    [CX + hw - 10, 478], [CX + hw - 14, 408], [CX + hw * 0.74, 348], [CX + hw * 0.36, 322], [CX, 326],
    [CX - hw * 0.42, 322], [CX - hw * 0.76, 346], [CX - hw + 14, 404], [CX - hw + 10, 478],
  ];
  const partX = CX - hw * 0.42;
  const flow = (x, y) => (x < partX ? Math.PI * 0.62 : y < 300 ? -0.25 + (x - partX) * 0.0012 : 0.5 + (x - CX) * 0.004);
  let front = el('clipPath', { id: 'hair-clip' }, path(spline(poly)));
  front += path(spline(poly), { fill: 'url(#hairGrad)', filter: 'url(#b1)' });
  front += g({ clipPath: 'url(#hair-clip)' },
    strokesIn(poly, r, 900, [h.dark, h.base, h.light, shade(h.base, 0.2)], flow, [12, 26], [1.5, 3.2]) +
    strokesIn(poly.filter((q) => q[1] < 330), r, 160, [tint(h.light, 0.2)], flow, [14, 26], [1.2, 2.2]) +
    // Soft fade at the hairline so it does not look pasted on.
    path(spline(poly.slice(9)), { fill: 'none', stroke: p.skin.shadow, strokeWidth: 10, opacity: 0.35, filter: 'url(#b5)' }));
  const back = path(spline(mirror([[CX, 196], [CX + hw + 6, 300], [CX + hw + 10, 440], [CX + hw - 20, 500], [CX, 480]])), { fill: h.dark });
  return { back, front };
}

function hairBuzz(p, r) {
  const { hw, hair: h } = p;
  const poly = [
    [CX - hw + 1, 452], [CX - hw - 4, 340], [CX - hw * 0.72, 232], [CX, 200], [CX + hw * 0.72, 232], [CX + hw + 4, 340], [CX + hw - 1, 452],
    [CX + hw - 9, 452], [CX + hw - 10, 380], [CX + hw * 0.78, 330], [CX + hw * 0.4, 314], [CX, 316], [CX - hw * 0.4, 314],
    [CX - hw * 0.78, 330], [CX - hw + 10, 380], [CX - hw + 9, 452],
  ];
  let front = el('clipPath', { id: 'hair-clip' }, path(spline(poly)));
  front += path(spline(poly), { fill: h.base, filter: 'url(#b2)' });
  front += g({ clipPath: 'url(#hair-clip)' },
    el('rect', { x: CX - 200, y: 180, width: 400, height: 300, fill: h.light, filter: 'url(#speckle)', opacity: 0.75 }) +
    ellipse(CX - 40, 250, 90, 40, { fill: h.light, opacity: 0.35, filter: 'url(#b12)' }));
  return { back: '', front };
}

function facialHair(p) {
  const { hw, hair: h, mouthY: my, mouthW: mw, lipTop: lt, lipBot: lb, noseY: ny } = p;
  if (h.facial === 'stubble') {
    const pts = [
      [CX - hw + 6, 480], [CX - hw + 14, 560], [CX - p.jawHw + 2, p.jawY - 4], [CX - p.chinHw - 20, p.chinY - 16], [CX, p.chinY + 2],
      [CX + p.chinHw + 20, p.chinY - 16], [CX + p.jawHw - 2, p.jawY - 4], [CX + hw - 14, 560], [CX + hw - 6, 480],
      [CX + hw - 40, 560], [CX + mw + 18, my + 4], [CX + mw * 0.7, ny + 20], [CX, ny + 16], [CX - mw * 0.7, ny + 20], [CX - mw - 18, my + 4], [CX - hw + 40, 560],
    ];
    return g({ clipPath: 'url(#face-clip)' },
      path(spline(pts), { fill: h.dark, opacity: 0.07, filter: 'url(#b12)' }) +
      path(spline(pts), { fill: h.dark, opacity: 0.16, filter: 'url(#speckle)' }));
  }
  if (h.facial === 'beard') {
    const beard = [
      [CX - hw + 2, 470], [CX - hw + 4, 560], [CX - p.jawHw - 6, p.jawY + 4], [CX - p.chinHw - 26, p.chinY - 6], [CX, p.chinY + 14],
      [CX + p.chinHw + 26, p.chinY - 6], [CX + p.jawHw + 6, p.jawY + 4], [CX + hw - 4, 560], [CX + hw - 2, 470],
      [CX + hw - 12, 470], [CX + hw - 30, 585], [CX + mw + 20, my + 16], [CX + mw * 0.35, my + lb + 10], [CX, my + lb + 6],
      [CX - mw * 0.35, my + lb + 10], [CX - mw - 20, my + 16], [CX - hw + 30, 585], [CX - hw + 12, 470],
    ];
    const moustache = [
      [CX - mw - 6, my + 2], [CX - mw * 0.7, my - lt - 9], [CX - 14, my - lt - 16], [CX, my - lt - 15], [CX + 14, my - lt - 16], [CX + mw * 0.7, my - lt - 9],
      [CX + mw + 6, my + 2], [CX + mw * 0.6, my - lt + 1], [CX, my - lt - 2], [CX - mw * 0.6, my - lt + 1],
    ];
    const fill = (pts) => path(spline(pts), { fill: h.base, opacity: 0.3, filter: 'url(#b5)' }) +
      path(spline(pts), { fill: h.base, opacity: 0.75, filter: 'url(#speckle)' }) +
      path(spline(pts), { fill: h.light, opacity: 0.4, filter: 'url(#speckle)', transform: 'translate(1 1)' });
    return g({ clipPath: 'url(#face-clip)' }, fill(beard)) + fill(moustache);
  }
  return '';
}

function hairWavy(p, r) {
  const { hw, hair: h } = p;
  const soft = [shade(h.base, 0.25), h.base, mix(h.base, h.light, 0.5), h.light];
  const partX = CX - 40;
  // Outer edge of the hair on side d: widening towards the shoulders, in waves.
  const ph = { '-1': 1.6, '1': 0 };
  const edge = (d, y) => CX + d * (hw + 24 + Math.max(0, y - 300) * 0.1 + 11 * Math.sin((y - 300) * 0.026 + ph[d]));
  const side = (d, y0, y1) => {
    const pts = [];
    for (let y = y0; d > 0 ? y <= y1 : y >= y1; y += d > 0 ? 40 : -40) pts.push([edge(d, y), y]);
    return pts;
  };
  const crownL = [[CX - hw - 10, 250], [CX - hw * 0.62, 200], [partX, 184]];
  const crownR = [[CX + hw * 0.5, 192], [CX + hw + 12, 248]];
  const backPts = [...crownL, ...crownR, ...side(1, 300, 860), [CX + hw + 60, 905], [CX, 895], [CX - hw - 60, 905], ...side(-1, 860, 300)];
  const waveStrands = (n, x0, x1, y0, y1) => {
    let s = '';
    for (let i = 0; i < n; i++) {
      const x = x0 + r() * (x1 - x0), d = x < CX ? -1 : 1, j = (r() - 0.5) * 0.5;
      const pts = [];
      for (let y = y0 + r() * 60; y <= y1; y += 16) {
        pts.push([x + d * Math.max(0, y - 300) * 0.1 + d * 11 * Math.sin((y - 300) * 0.026 + ph[d] + j), y]);
      }
      if (pts.length > 1) {
        s += path(spline(pts, false), { fill: 'none', stroke: soft[Math.floor(r() * soft.length)], strokeWidth: 1 + r() * 2.6, opacity: 0.15 + r() * 0.35, strokeLinecap: 'round' });
      }
    }
    return s;
  };
  let back = el('clipPath', { id: 'hair-back-clip' }, path(spline(backPts)));
  back += path(spline(backPts), { fill: 'url(#hairGrad)' });
  back += g({ clipPath: 'url(#hair-back-clip)' },
    waveStrands(420, CX - hw - 110, CX + hw + 110, 220, 920) +
    ellipse(CX, 760, 160, 220, { fill: h.dark, opacity: 0.65, filter: 'url(#b26)' }));
  // Crown and the two curtains framing the face, side part on the viewer's left.
  const frontPts = [
    ...side(-1, 640, 300), ...crownL, ...crownR, ...side(1, 300, 640),
    [CX + hw + 6, 650], [CX + hw + 2, 520], [CX + hw - 6, 410], [CX + hw * 0.72, 326], [CX + 40, 272], [partX + 4, 254],
    [CX - hw * 0.5, 292], [CX - hw + 12, 372], [CX - hw + 2, 480], [CX - hw - 4, 650],
  ];
  let crown = '';
  for (let i = 0; i < 200; i++) {
    const d = r() < 0.62 ? 1 : -1, u = r();
    const sx = partX + d * r() * 8, sy = 186 + r() * 16;
    const ey = 330 + u * 200, ex = edge(d, ey) - d * (8 + r() * 60);
    crown += path(`M${sx.toFixed(1)},${sy.toFixed(1)} Q${(CX + d * hw * (0.5 + u * 0.6)).toFixed(1)},${(190 + u * 40).toFixed(1)} ${ex.toFixed(1)},${ey.toFixed(1)}`, {
      fill: 'none', stroke: soft[Math.floor(r() * soft.length)], strokeWidth: 1 + r() * 2.6, opacity: 0.18 + r() * 0.35, strokeLinecap: 'round',
    });
  }
  let front = el('clipPath', { id: 'hair-clip' }, path(spline(frontPts)));
  front += path(spline(frontPts), { fill: 'url(#hairGrad)', filter: 'url(#b1)' });
  front += g({ clipPath: 'url(#hair-clip)' },
    waveStrands(200, CX - hw - 60, CX + hw + 60, 380, 660) + crown +
    path(`M${partX + 10},196 C${CX + 60},196 ${CX + hw},240 ${CX + hw + 26},340`, { fill: 'none', stroke: tint(h.light, 0.3), strokeWidth: 24, opacity: 0.35, filter: 'url(#b12)' }) +
    path(`M${partX - 10},196 C${CX - 80},200 ${CX - hw},250 ${CX - hw - 20},340`, { fill: 'none', stroke: tint(h.light, 0.3), strokeWidth: 18, opacity: 0.3, filter: 'url(#b12)' }) +
    // Hair shadow on the inner edge of the curtains.
    path(spline(frontPts.slice(-10), false), { fill: 'none', stroke: h.dark, strokeWidth: 8, opacity: 0.35, filter: 'url(#b5)' }));
  // Long lock brought forward over the viewer's left shoulder.
  const lockPts = [[CX - hw + 2, 600], [edge(-1, 600), 600], [edge(-1, 720) + 6, 720], [edge(-1, 840) + 14, 840], [CX - hw - 60, 950], [CX - hw - 20, 995], [CX - hw + 8, 930], [CX - hw + 12, 800], [CX - hw + 6, 690]];
  let over = el('clipPath', { id: 'lock-clip' }, path(spline(lockPts)));
  over += path(spline(lockPts), { fill: h.base, filter: 'url(#b1)' });
  over += g({ clipPath: 'url(#lock-clip)' },
    waveStrands(160, CX - hw - 110, CX - hw + 30, 560, 1000) +
    ellipse(CX - hw - 30, 960, 70, 60, { fill: h.dark, opacity: 0.35, filter: 'url(#b12)' }));
  return { back, front, over };
}

function hairBangs(p, r) {
  const { hw, hair: h } = p;
  const backPts = mirror([[CX, 204], [CX + hw * 0.5, 212], [CX + hw - 4, 250], [CX + hw + 22, 330], [CX + hw + 30, 480], [CX + hw + 42, 650], [CX + hw + 60, 900], [CX, 900]]);
  const soft = [h.dark, h.base, mix(h.base, h.light, 0.45)];
  let back = el('clipPath', { id: 'hair-back-clip' }, path(spline(backPts)));
  back += path(spline(backPts), { fill: h.base });
  back += g({ clipPath: 'url(#hair-back-clip)' },
    strands(r, 300, CX - hw - 70, CX + hw + 70, 190, 920, soft, 3, 0.01, 10, [1, 3], [0.2, 0.5]));
  const fringe = [];
  for (let i = 0; i <= 12; i++) {
    const x = CX - hw * 0.86 + (i / 12) * hw * 1.72;
    fringe.push([x, 398 + Math.abs(i - 6) * -0.8 + (i % 2 ? 6 : 0)]);
  }
  const frontPts = [
    [CX - hw - 14, 470], [CX - hw - 8, 330], [CX - hw * 0.82, 240], [CX - hw * 0.42, 196], [CX, 186], [CX + hw * 0.42, 196], [CX + hw * 0.82, 240], [CX + hw + 8, 330], [CX + hw + 14, 470],
    [CX + hw - 6, 470], [CX + hw - 12, 410], ...fringe.reverse(), [CX - hw + 12, 410], [CX - hw + 6, 470],
  ];
  let front = el('clipPath', { id: 'hair-clip' }, path(spline(frontPts, true, 0.7)));
  front += path(spline(frontPts, true, 0.7), { fill: h.base, filter: 'url(#b1)' });
  front += g({ clipPath: 'url(#hair-clip)' },
    strands(r, 200, CX - hw - 20, CX + hw + 20, 188, 410, soft, 2, 0.01, 0, [1, 3], [0.2, 0.5]) +
    // Ring-light sheen across the crown.
    path(`M${CX - hw + 4},330 C${CX - hw + 30},250 ${CX + hw - 30},250 ${CX + hw - 4},330`, { fill: 'none', stroke: tint(h.light, 0.3), strokeWidth: 14, opacity: 0.3, filter: 'url(#b8)' }));
  // Straight locks in front of both shoulders.
  let over = '';
  for (const d of [-1, 1]) {
    const lock = [[CX + d * (hw - 8), 420], [CX + d * (hw + 30), 420], [CX + d * (hw + 44), 700], [CX + d * (hw + 52), 960], [CX + d * (hw + 8), 975], [CX + d * (hw - 2), 760], [CX + d * (hw - 12), 600], [CX + d * (hw - 10), 500]];
    over += el('clipPath', { id: `lock${d}` }, path(spline(lock)));
    over += path(spline(lock), { fill: h.base, filter: 'url(#b1)' });
    over += g({ clipPath: `url(#lock${d})` }, strands(r, 90, CX + d * (hw - 14), CX + d * (hw + 54), 410, 990, soft, 2, 0.01, 0, [1, 3], [0.2, 0.5]));
  }
  // The locks hang in front of the ears and cheeks, so they go over the face.
  return { back, front: over + front };
}

function hairCurly(p, r) {
  const { hw, hair: h } = p;
  // Bumpy silhouette of a big curly mass.
  const sil = [];
  for (let i = 0; i < 40; i++) {
    const a = (i / 40) * Math.PI * 2;
    const bump = 1 + 0.045 * Math.sin(a * 13) + (r() - 0.5) * 0.06;
    const rx = hw + 130, ry = 350;
    sil.push([CX + Math.cos(a) * rx * bump, 490 + Math.sin(a) * ry * bump * (Math.sin(a) > 0 ? 0.95 : 1)]);
  }
  const curls = (poly, n, sizes) => {
    let s = '';
    const xs = poly.map((q) => q[0]), ys = poly.map((q) => q[1]);
    const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    const cols = [h.dark, h.base, h.light, tint(h.light, 0.15), shade(h.base, 0.2)];
    for (let i = 0, tries = 0; i < n && tries < n * 30; tries++) {
      const pt = [x0 + r() * (x1 - x0), y0 + r() * (y1 - y0)];
      if (!inside(pt, poly)) continue;
      i++;
      const rr = sizes[0] + r() * (sizes[1] - sizes[0]);
      const a0 = r() * 6.28;
      const sx = pt[0] + Math.cos(a0) * rr, sy = pt[1] + Math.sin(a0) * rr;
      const ex = pt[0] + Math.cos(a0 + 4.4) * rr * 0.7, ey = pt[1] + Math.sin(a0 + 4.4) * rr * 0.7;
      // Light curls on the upper-left (key light), dark elsewhere.
      const lit = (pt[0] < CX + 40 && pt[1] < 420) ? 2 : 0;
      const c = cols[Math.min(cols.length - 1, Math.floor(r() * 3) + (r() < 0.5 ? lit : 0))];
      s += path(`M${sx.toFixed(1)},${sy.toFixed(1)} A${rr.toFixed(1)},${rr.toFixed(1)} 0 1 1 ${ex.toFixed(1)},${ey.toFixed(1)}`, {
        fill: 'none', stroke: c, strokeWidth: (rr * 0.45).toFixed(1), strokeLinecap: 'round', opacity: 0.55 + r() * 0.4,
      });
    }
    return s;
  };
  let back = el('clipPath', { id: 'hair-back-clip' }, path(spline(sil)));
  back += path(spline(sil), { fill: h.dark });
  back += curls(sil, 1100, [9, 18]);
  back += g({ clipPath: 'url(#hair-back-clip)' }, ellipse(CX, 760, 200, 140, { fill: h.dark, opacity: 0.55, filter: 'url(#b26)' }));
  // Curls framing the face, middle part.
  const frontPts = [
    [CX - hw - 20, 560], [CX - hw - 50, 420], [CX - hw * 0.7, 220], [CX, 170], [CX + hw * 0.7, 220], [CX + hw + 50, 420], [CX + hw + 20, 560],
    [CX + hw - 6, 520], [CX + hw - 12, 410], [CX + hw * 0.7, 330], [CX + 28, 300], [CX, 270], [CX - 28, 300], [CX - hw * 0.7, 330], [CX - hw + 12, 410], [CX - hw + 6, 520],
  ];
  let front = path(spline(frontPts), { fill: h.dark, filter: 'url(#b2)' });
  front += curls(frontPts, 420, [8, 16]);
  // Ringlets spilling over the forehead and temples.
  const edge = frontPts.slice(7);
  for (let i = 0; i < edge.length - 1; i++) {
    for (let j = 0; j < 3; j++) {
      const t = r();
      const x = edge[i][0] + (edge[i + 1][0] - edge[i][0]) * t, y = edge[i][1] + (edge[i + 1][1] - edge[i][1]) * t;
      front += path(`M${x - 8},${y - 6} a11,11 0 1 0 12,12`, { fill: 'none', stroke: r() < 0.5 ? h.base : h.light, strokeWidth: 5, strokeLinecap: 'round', opacity: 0.85 });
    }
  }
  // Curly lengths over both shoulders.
  let over = '';
  for (const d of [-1, 1]) {
    const lock = [[CX + d * (hw - 6), 560], [CX + d * (hw + 60), 540], [CX + d * (hw + 110), 700], [CX + d * (hw + 100), 880], [CX + d * (hw + 40), 930], [CX + d * (hw + 10), 800], [CX + d * (hw - 4), 660]];
    over += path(spline(lock), { fill: h.dark, filter: 'url(#b3)' }) + curls(lock, 200, [8, 16]);
  }
  return { back, front, over };
}

// ---------------------------------------------------------------- clothes

function torsoPath(p, neckline) {
  const sw = p.shoulderHw, nw = p.neckHw;
  const start = neckline[0], end = neckline[neckline.length - 1];
  return `M${CX - sw - 95},1030 C${CX - sw - 88},950 ${CX - sw - 50},890 ${CX - sw + 40},874 ` +
    `C${CX - sw + 140},856 ${CX - nw - 70},830 ${start[0]},${start[1]} ` +
    spline(neckline, false, 1, false) +
    ` C${CX + nw + 70},830 ${CX + sw - 140},856 ${CX + sw - 40},874 C${CX + sw + 50},890 ${CX + sw + 88},950 ${CX + sw + 95},1030 Z`;
}

function clothShading(p, base) {
  const sw = p.shoulderHw;
  return (
    ellipse(CX - sw + 60, 900, 120, 50, { fill: tint(base, 0.25), opacity: 0.5, filter: 'url(#b26)' }) +
    ellipse(CX + sw - 30, 960, 110, 140, { fill: shade(base, 0.5), opacity: 0.55, filter: 'url(#b26)' }) +
    ellipse(CX, 870, 150, 34, { fill: shade(base, 0.6), opacity: 0.22, filter: 'url(#b18)' }) +
    path(`M${CX - sw + 80},1030 Q${CX - sw + 120},950 ${CX - sw + 90},900`, { stroke: shade(base, 0.4), strokeWidth: 14, fill: 'none', opacity: 0.4, filter: 'url(#b8)' }) +
    path(`M${CX + sw - 90},1030 Q${CX + sw - 120},960 ${CX + sw - 80},905`, { stroke: shade(base, 0.4), strokeWidth: 14, fill: 'none', opacity: 0.4, filter: 'url(#b8)' })
  );
}

function clothes(p, r) {
  const c = p.clothes, nw = p.neckHw;
  const crew = (dip) => [[CX - nw - 10, 806], [CX - nw * 0.6, 806 + dip * 0.75], [CX, 806 + dip], [CX + nw * 0.6, 806 + dip * 0.75], [CX + nw + 10, 806]];
  let s = '';
  if (c.style === 'tee' || c.style === 'knit') {
    const dip = c.style === 'tee' ? 44 : 36;
    const nl = crew(dip);
    const d = torsoPath(p, nl);
    s += el('clipPath', { id: 'cloth-clip' }, path(d));
    s += path(d, { fill: 'url(#cloth)' });
    let inner = clothShading(p, c.base);
    if (c.style === 'tee') {
      inner += el('rect', { x: 0, y: 780, width: 1024, height: 260, fill: tint(c.base, 0.4), filter: 'url(#speckle)', opacity: 0.18 });
      inner += path(spline(nl, false), { fill: 'none', stroke: shade(c.base, 0.35), strokeWidth: 20, opacity: 0.9 });
      inner += path(spline(nl.map(([x, y]) => [x, y + 11]), false), { fill: 'none', stroke: tint(c.base, 0.12), strokeWidth: 2, opacity: 0.6, strokeDasharray: '5 4' });
    } else {
      // Cable knit body and a ribbed neck band.
      inner += el('rect', { x: 0, y: 780, width: 1024, height: 260, fill: 'url(#knit)' });
      inner += path(spline(nl, false), { fill: 'none', stroke: shade(c.base, 0.06), strokeWidth: 34 });
      inner += path(spline(nl, false), { fill: 'none', stroke: 'url(#rib)', strokeWidth: 34 });
      inner += path(spline(nl.map(([x, y]) => [x, y + 18]), false), { fill: 'none', stroke: shade(c.base, 0.3), strokeWidth: 4, opacity: 0.5, filter: 'url(#b2)' });
      inner += clothShading(p, c.base);
    }
    s += g({ clipPath: 'url(#cloth-clip)' }, inner);
  } else if (c.style === 'black') {
    const nl = [[CX - nw - 30, 808], [CX - nw - 10, 858], [CX, 880], [CX + nw + 10, 858], [CX + nw + 30, 808]];
    const d = torsoPath(p, nl);
    s += el('clipPath', { id: 'cloth-clip' }, path(d));
    s += path(d, { fill: 'url(#cloth)' });
    s += g({ clipPath: 'url(#cloth-clip)' },
      clothShading(p, '#2A2A30') +
      ellipse(CX - p.shoulderHw + 70, 890, 90, 26, { fill: '#5A5A66', opacity: 0.35, filter: 'url(#b12)' }) +
      path(spline(nl, false), { fill: 'none', stroke: '#2E2E34', strokeWidth: 3, opacity: 0.9 }));
    // Fine chain necklace.
    s += path(`M${CX - nw + 4},800 Q${CX - 20},862 ${CX},864 Q${CX + 20},862 ${CX + nw - 4},800`, { fill: 'none', stroke: '#D8B46A', strokeWidth: 2, opacity: 0.9 });
    s += circle(CX, 868, 4.5, { fill: '#E8C77E' });
  } else if (c.style === 'overshirt') {
    const nl = crew(40);
    const d = torsoPath(p, nl);
    const teeL = `M${CX - nw - 12},808 L${CX - nw - 4},850 L${CX - nw - 50},1030 L${CX + nw + 50},1030 L${CX + nw + 4},850 L${CX + nw + 12},808 ` + spline(nl.slice().reverse(), false, 1, false).replace(/^/, '') + ' Z';
    s += el('clipPath', { id: 'cloth-clip' }, path(d));
    s += path(d, { fill: 'url(#cloth)' });
    s += g({ clipPath: 'url(#cloth-clip)' },
      clothShading(p, c.base) +
      el('rect', { x: 0, y: 780, width: 1024, height: 260, fill: '#ffffff', filter: 'url(#speckle)', opacity: 0.06 }) +
      // White tee showing between the open fronts.
      path(teeL, { fill: c.tee }) +
      ellipse(CX + 30, 960, 60, 90, { fill: '#B8BCC6', opacity: 0.5, filter: 'url(#b18)' }) +
      path(spline(nl, false), { fill: 'none', stroke: '#D6D8DC', strokeWidth: 14 }) +
      ellipse(CX, 830, 70, 18, { fill: '#9CA0AA', opacity: 0.35, filter: 'url(#b8)' }) +
      // Front edges with stitching and buttons.
      path(`M${CX - nw - 4},850 L${CX - nw - 50},1030`, { stroke: shade(c.base, 0.45), strokeWidth: 8, opacity: 0.8, filter: 'url(#b2)' }) +
      path(`M${CX + nw + 4},850 L${CX + nw + 50},1030`, { stroke: shade(c.base, 0.45), strokeWidth: 8, opacity: 0.8, filter: 'url(#b2)' }) +
      path(`M${CX + nw + 18},860 L${CX + nw + 62},1030`, { stroke: tint(c.base, 0.3), strokeWidth: 1.5, strokeDasharray: '6 5', opacity: 0.7 }) +
      circle(CX + nw + 30, 930, 6, { fill: shade(c.base, 0.3), stroke: tint(c.base, 0.2), strokeWidth: 1.5 }) +
      circle(CX + nw + 44, 990, 6, { fill: shade(c.base, 0.3), stroke: tint(c.base, 0.2), strokeWidth: 1.5 }) +
      // Chest pocket.
      el('rect', { x: CX - nw - 190, y: 920, width: 100, height: 110, rx: 6, fill: 'none', stroke: tint(c.base, 0.2), strokeWidth: 2, opacity: 0.7, strokeDasharray: '6 5' }) +
      path(`M${CX - nw - 190},940 L${CX - nw - 90},940`, { stroke: shade(c.base, 0.35), strokeWidth: 4, opacity: 0.8 }));
    s += collar(p, c.base, false);
  } else if (c.style === 'shirt') {
    const nl = [[CX - nw - 8, 804], [CX - nw * 0.5, 860], [CX, 912], [CX + nw * 0.5, 860], [CX + nw + 8, 804]];
    const d = torsoPath(p, nl);
    s += el('clipPath', { id: 'cloth-clip' }, path(d));
    s += path(d, { fill: 'url(#cloth)' });
    s += g({ clipPath: 'url(#cloth-clip)' },
      clothShading(p, c.base) +
      path(`M${CX},912 L${CX},1030`, { stroke: shade(c.base, 0.35), strokeWidth: 3, opacity: 0.8 }) +
      path(`M${CX + 16},912 L${CX + 16},1030`, { stroke: shade(c.base, 0.25), strokeWidth: 2, opacity: 0.5 }) +
      circle(CX + 8, 965, 6, { fill: tint(c.base, 0.35), stroke: shade(c.base, 0.3), strokeWidth: 1.5 }) +
      circle(CX + 8, 1018, 6, { fill: tint(c.base, 0.35), stroke: shade(c.base, 0.3), strokeWidth: 1.5 }) +
      path(`M${CX + nw + 60},940 L${CX + nw + 160},940 L${CX + nw + 160},1030 M${CX + nw + 60},940 L${CX + nw + 60},1030`, { stroke: shade(c.base, 0.3), strokeWidth: 2.5, fill: 'none', opacity: 0.6 }));
    s += collar(p, c.base, true);
  }
  return s;
}

// Pointed shirt collar lying open on both sides; `vneck` follows the open V.
function collar(p, base, vneck) {
  const nw = p.neckHw;
  let s = '';
  for (const d of [-1, 1]) {
    const x = (dx) => CX + d * (nw + dx);
    const pts = vneck
      ? [[x(-6), 790], [x(34), 800], [x(44), 850], [x(10), 892], [CX + d * 14, 918], [CX + d * nw * 0.5, 862], [x(4), 812]]
      : [[x(-8), 790], [x(30), 798], [x(52), 858], [x(36), 918], [x(4), 850], [x(0), 812]];
    s += path(spline(pts, true, 0.6), { fill: shade(base, 0.6), opacity: 0.5, filter: 'url(#b5)', transform: `translate(${d * 4} 8)` });
    s += path(spline(pts, true, 0.6), { fill: tint(base, d < 0 ? 0.12 : 0.02) });
    s += path(spline(pts, true, 0.6), { fill: 'none', stroke: shade(base, 0.3), strokeWidth: 2, opacity: 0.7 });
  }
  return s;
}

// ---------------------------------------------------------------- assembly

function defsFor(p) {
  const k = p.skin, h = p.hair || {}, c = p.clothes || {};
  return (
    blurFilters() +
    el('filter', { id: 'speckle', x: 0, y: 0, width: '100%', height: '100%' },
      el('feTurbulence', { type: 'fractalNoise', baseFrequency: 0.85, numOctaves: 2, seed: 7, result: 'n' }) +
      el('feColorMatrix', { in: 'n', type: 'matrix', values: '0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  3.2 0 0 0 -1.35', result: 'm' }) +
      el('feComposite', { in: 'SourceGraphic', in2: 'm', operator: 'in' })) +
    el('filter', { id: 'grain', x: 0, y: 0, width: '100%', height: '100%' },
      el('feTurbulence', { type: 'fractalNoise', baseFrequency: 0.9, numOctaves: 1, seed: 3 }) +
      el('feColorMatrix', { type: 'saturate', values: 0 })) +
    linear('wall', [[0, p.bg.top], [1, p.bg.bottom]], 0, 0, 0.3, 1) +
    radial('vignette', [[0.55, '#000', 0], [1, '#000', 0.45]], 0.5, 0.45, 0.75) +
    linear('form', [[0, k.light, 0.3], [0.4, k.light, 0], [0.65, k.shadow, 0], [1, k.deep, 0.55]], 0, 0, 1, 0) +
    radial('skin', [[0, k.light], [0.45, k.base], [0.85, k.shadow], [1, k.deep]], 0.42, 0.38, 0.7) +
    linear('neck', [[0, k.deep], [0.35, k.shadow], [0.8, k.base], [1, k.base]], 0, 0, 0, 1) +
    radial('sclera', [[0, '#EFE8E2'], [0.6, '#E0D6CE'], [1, '#B9ABA1']], 0.5, 0.65, 0.6) +
    radial('iris', [[0, p.iris[0]], [0.55, p.iris[1]], [1, p.iris[2]]], 0.45, 0.6, 0.55) +
    linear('lipLow', [[0, shade(k.lip, 0.1)], [0.5, k.lip], [1, shade(k.lip, 0.15)]], 0, 0, 0, 1) +
    linear('hairGrad', [[0, h.light || '#000'], [0.45, h.base || '#000'], [1, h.dark || '#000']], 0.2, 0, 0.8, 1) +
    linear('cloth', [[0, tint(c.base || '#000', 0.12)], [0.5, c.base || '#000'], [1, shade(c.base || '#000', 0.35)]], 0, 0, 1, 0.6) +
    el('pattern', { id: 'knit', width: 26, height: 22, patternUnits: 'userSpaceOnUse' },
      path('M2,2 L13,13 L24,2 M2,12 L13,23 L24,12', { fill: 'none', stroke: shade(c.base || '#000', 0.22), strokeWidth: 3, opacity: 0.45 }) +
      path('M3,0 L13,10 L23,0', { fill: 'none', stroke: tint(c.base || '#000', 0.5), strokeWidth: 2, opacity: 0.5 })) +
    el('pattern', { id: 'rib', width: 9, height: 30, patternUnits: 'userSpaceOnUse' },
      el('rect', { width: 4, height: 30, fill: shade(c.base || '#000', 0.2), opacity: 0.5 }))
  );
}

export function portrait(id) {
  const p = PERSONAS[id];
  if (!p) throw new Error(`unknown persona ${id}`);
  if (p.anime) return animePortrait();
  const r = rng([...id].reduce((a, ch) => a * 31 + ch.charCodeAt(0), 7));
  const hairFns = { crop: hairCrop, buzz: hairBuzz, wavy: hairWavy, bangs: hairBangs, curly: hairCurly };
  const hair = hairFns[p.hair.style](p, r);
  const face = spline(facePoints(p));
  const body =
    backdrop(p, r) +
    // Scale the sitter up a little: webcam framing, head filling the upper middle.
    g({ transform: `translate(${CX} 430) scale(1.1) translate(${-CX} -430)` },
    hair.back +
    neck(p) +
    clothes(p, r) +
    (hair.over || '') +
    (p.earsHidden ? '' : ears(p)) +
    el('clipPath', { id: 'face-clip' }, path(face)) +
    path(face, { fill: 'url(#skin)' }) +
    g({ clipPath: 'url(#face-clip)' }, faceShading(p)) +
    nose(p) +
    mouth(p) +
    facialHair(p) +
    eyes(p) +
    brows(p, r) +
    hair.front) +
    el('rect', { width: 1024, height: 1024, fill: 'url(#vignette)' }) +
    el('rect', { width: 1024, height: 1024, filter: 'url(#grain)', opacity: 0.05 });
  return svgDoc(1024, 1024, defsFor(p) + el('clipPath', { id: 'neck-clip' }, path(neckOutline(p))), body);
}
