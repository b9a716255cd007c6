// Sora: 2D anime portrait — flat cel shading with one hard shadow tone per
// material, dark line art and large, glossy eyes.
import { CX, rng, spline, mirror, el, path, ellipse, circle, g, linear, radial, svgDoc, blurFilters } from './svg.mjs';

const INK = '#3A2233';
const SKIN = { base: '#FFE6D6', shadow: '#F4B9A4', blush: '#FF8A9A' };
const HAIR = { base: '#2F3A80', shadow: '#1D2358', light: '#6F86DA', ink: '#161A3C' };
const EYE = { top: '#0B3F5C', mid: '#1583A8', low: '#46DCEB' };
const line = (w = 4.5, fill = 'none') => ({ fill, stroke: INK, strokeWidth: w, strokeLinecap: 'round', strokeLinejoin: 'round' });

function background(r) {
  let s = el('rect', { width: 1024, height: 1024, fill: 'url(#a-bg)' });
  s += circle(CX, 440, 360, { fill: '#FFF3C4', opacity: 0.35 });
  s += circle(CX, 440, 300, { fill: '#FFF7DA', opacity: 0.25 });
  for (let i = 0; i < 18; i++) {
    const x = r() * 1024, y = r() * 760, k = 6 + r() * 16;
    if (Math.abs(x - CX) < 260 && y > 120) continue;
    s += path(`M${x},${y - k} Q${x},${y} ${x + k},${y} Q${x},${y} ${x},${y + k} Q${x},${y} ${x - k},${y} Q${x},${y} ${x},${y - k} Z`, { fill: '#FFFFFF', opacity: 0.55 + r() * 0.4 });
  }
  for (let i = 0; i < 10; i++) {
    s += circle(r() * 1024, r() * 900, 10 + r() * 28, { fill: '#FFFFFF', opacity: 0.12 + r() * 0.12 });
  }
  return s;
}

// Zig-zag lower edge of a lock group: pointed tips joined by curved notches.
function zigzag(tips, notchY) {
  let d = '';
  for (let i = 0; i < tips.length; i++) {
    const [x, y] = tips[i];
    d += ` L${x},${y}`;
    if (i < tips.length - 1) {
      const [nx] = tips[i + 1];
      const mx = (x + nx) / 2, ny = notchY[i];
      d += ` Q${x + (nx - x) * 0.15},${(y + ny) / 2} ${mx},${ny} Q${x + (nx - x) * 0.85},${(ny + tips[i + 1][1]) / 2} ${nx},${tips[i + 1][1]}`;
    }
  }
  return d;
}

function backHair() {
  const tips = [[CX + 235, 830], [CX + 170, 800], [CX + 120, 840], [CX - 120, 840], [CX - 170, 800], [CX - 235, 830]];
  const d = `M${CX},160 C${CX + 170},160 ${CX + 245},300 ${CX + 240},470 C${CX + 238},620 ${CX + 250},740 ${CX + 235},830` +
    zigzag(tips.slice(1), [790, 780, 790, 780]).replace(/^ L[^ ]+/, '') +
    ` L${CX - 235},830 C${CX - 250},740 ${CX - 238},620 ${CX - 240},470 C${CX - 245},300 ${CX - 170},160 ${CX},160 Z`;
  return path(d, { fill: HAIR.shadow, stroke: HAIR.ink, strokeWidth: 5, strokeLinejoin: 'round' });
}

function face() {
  const pts = mirror([[CX, 250], [CX + 120, 268], [CX + 168, 360], [CX + 170, 470], [CX + 152, 560], [CX + 112, 640], [CX + 50, 690], [CX, 704]]);
  return spline(pts, true, 0.9);
}

function neckAndBody() {
  let s = '';
  // Neck with the hard cel shadow under the chin.
  const neck = `M${CX - 56},600 L${CX - 58},790 L${CX},900 L${CX + 58},790 L${CX + 56},600 Z`;
  s += path(neck, line(4, SKIN.base));
  s += path(`M${CX - 57},640 L${CX - 58},716 Q${CX},760 ${CX + 58},700 L${CX + 57},640 Z`, { fill: SKIN.shadow });
  s += path(`M${CX - 58},790 L${CX},900 L${CX + 58},790 L${CX + 30},800 L${CX},850 Z`, { fill: SKIN.shadow });
  // Sailor-style blouse.
  const body = `M${CX - 400},1030 C${CX - 395},930 ${CX - 330},862 ${CX - 230},848 C${CX - 150},836 ${CX - 80},810 ${CX - 58},780 L${CX},880 L${CX + 58},780 C${CX + 80},810 ${CX + 150},836 ${CX + 230},848 C${CX + 330},862 ${CX + 395},930 ${CX + 400},1030 Z`;
  s += path(body, line(5, '#F7F8FC'));
  s += path(`M${CX + 230},848 C${CX + 330},862 ${CX + 395},930 ${CX + 400},1030 L${CX + 250},1030 Q${CX + 270},930 ${CX + 230},848 Z`, { fill: '#C9CEE6' });
  s += path(`M${CX - 300},1030 Q${CX - 290},960 ${CX - 320},900`, line(3.5));
  // Navy collar with two white stripes.
  const collar = (d) => `M${CX + d * 58},780 C${CX + d * 100},820 ${CX + d * 190},838 ${CX + d * 300},860 L${CX + d * 250},960 C${CX + d * 160},950 ${CX + d * 90},930 ${CX + d * 14},900 Z`;
  for (const d of [-1, 1]) {
    s += path(collar(d), line(5, '#27306B'));
    s += path(`M${CX + d * 70},806 C${CX + d * 110},840 ${CX + d * 190},856 ${CX + d * 276},872`, { fill: 'none', stroke: '#FFFFFF', strokeWidth: 6 });
    s += path(`M${CX + d * 40},880 C${CX + d * 110},905 ${CX + d * 170},920 ${CX + d * 252},935`, { fill: 'none', stroke: '#FFFFFF', strokeWidth: 6 });
  }
  // Teal ribbon bow.
  s += path(`M${CX},905 L${CX - 70},870 Q${CX - 92},905 ${CX - 70},945 Z`, line(4, '#14B8A6'));
  s += path(`M${CX},905 L${CX + 70},870 Q${CX + 92},905 ${CX + 70},945 Z`, line(4, '#14B8A6'));
  s += path(`M${CX - 8},910 L${CX - 40},1000 L${CX - 14},990 Z M${CX + 8},910 L${CX + 40},1000 L${CX + 14},990 Z`, line(4, '#0F8F82'));
  s += ellipse(CX, 905, 17, 15, line(4, '#1FD1BC'));
  return s;
}

function eye(d) {
  const ex = CX + d * 86, ey = 520;
  const inner = [ex - d * 46, ey + 6], outer = [ex + d * 54, ey - 8];
  const top = `M${inner[0]},${inner[1]} C${ex - d * 36},${ey - 46} ${ex + d * 30},${ey - 56} ${outer[0]},${outer[1]}`;
  const white = `${top} C${ex + d * 50},${ey + 22} ${ex + d * 30},${ey + 44} ${ex},${ey + 46} C${ex - d * 28},${ey + 46} ${inner[0] - d * 2},${ey + 28} ${inner[0]},${inner[1]} Z`;
  const id = `a-eye${d}`;
  let s = el('clipPath', { id }, path(white));
  s += path(white, { fill: '#FFFFFF' });
  s += g({ clipPath: `url(#${id})` },
    ellipse(ex + d * 4, ey + 6, 31, 42, { fill: 'url(#a-iris)' }) +
    ellipse(ex + d * 4, ey + 6, 31, 42, { fill: 'none', stroke: EYE.top, strokeWidth: 3 }) +
    ellipse(ex + d * 4, ey + 4, 13, 20, { fill: '#06202F' }) +
    // Eyelid shadow (hard edge, cel style) and the lower glow crescent.
    path(`M${ex - 70},${ey - 60} L${ex + 70},${ey - 60} L${ex + 70},${ey - 22} Q${ex},${ey - 6} ${ex - 70},${ey - 22} Z`, { fill: '#1B2F6A', opacity: 0.45 }) +
    path(`M${ex + d * 4 - 22},${ey + 26} Q${ex + d * 4},${ey + 50} ${ex + d * 4 + 22},${ey + 26} Q${ex + d * 4},${ey + 38} ${ex + d * 4 - 22},${ey + 26} Z`, { fill: '#B9FBFF', opacity: 0.85 }) +
    ellipse(ex + d * 4 - 12, ey - 12, 11, 14, { fill: '#FFFFFF' }) +
    circle(ex + d * 4 + 13, ey + 18, 5, { fill: '#FFFFFF' }) +
    circle(ex + d * 4 + 4, ey - 24, 3, { fill: '#FFFFFF', opacity: 0.8 }));
  // Thick upper lash line with flicks at the outer corner.
  s += path(`${top} L${outer[0] + d * 4},${outer[1] + 6} C${ex + d * 30},${ey - 46} ${ex - d * 36},${ey - 38} ${inner[0] + d * 4},${inner[1] + 2} Z`, { fill: '#1A1020', stroke: '#1A1020', strokeWidth: 3, strokeLinejoin: 'round' });
  s += path(`M${outer[0] - d * 6},${outer[1] - 2} q${d * 18},-6 ${d * 26},-20 M${outer[0] - d * 2},${outer[1] + 3} q${d * 18},0 ${d * 28},-6`, { ...line(4.5), stroke: '#1A1020' });
  // Lower lash and the double-lid line.
  s += path(`M${ex + d * 40},${ey + 24} Q${ex + d * 28},${ey + 42} ${ex + d * 6},${ey + 46}`, { ...line(3), stroke: '#5A3040' });
  s += path(`M${ex - d * 26},${ey - 46} Q${ex + d * 10},${ey - 64} ${ex + d * 46},${ey - 36}`, { ...line(2.6), stroke: '#8A5060' });
  return s;
}

// Brows are drawn over the fringe, as anime convention has it.
function brows() {
  return [-1, 1].map((d) => {
    const ex = CX + d * 86, ey = 520;
    return path(`M${ex - d * 40},${ey - 84} Q${ex},${ey - 104} ${ex + d * 48},${ey - 88}`, { ...line(5), stroke: HAIR.ink });
  }).join('');
}

function facialFeatures() {
  let s = '';
  s += eye(-1) + eye(1);
  // Blush with hatch marks.
  for (const d of [-1, 1]) {
    s += ellipse(CX + d * 108, 598, 40, 20, { fill: SKIN.blush, opacity: 0.45, filter: 'url(#b8)' });
    for (let i = 0; i < 3; i++) s += path(`M${CX + d * 92 + i * 14},588 l-8,16`, { ...line(2.4), stroke: '#E46A7E' });
  }
  // Nose: a single small shadow stroke.
  s += path(`M${CX + 6},578 l-6,10 l8,1`, { ...line(3), stroke: '#C98A7E' });
  // Open happy mouth.
  const m = `M${CX - 30},632 Q${CX},640 ${CX + 30},632 Q${CX + 24},666 ${CX},668 Q${CX - 24},666 ${CX - 30},632 Z`;
  s += el('clipPath', { id: 'a-mouth' }, path(m));
  s += path(m, { fill: '#8E2F45' });
  s += g({ clipPath: 'url(#a-mouth)' }, ellipse(CX, 670, 22, 14, { fill: '#F07A8C' }));
  s += path(m, line(3.5));
  return s;
}

function bangs() {
  // Crown outline, then the zig-zag fringe from right to left.
  const tips = [[CX + 182, 470], [CX + 150, 500], [CX + 104, 452], [CX + 56, 486], [CX + 6, 446], [CX - 44, 482], [CX - 96, 440], [CX - 140, 494], [CX - 182, 468]];
  const notch = [400, 372, 392, 360, 386, 362, 396, 392];
  const d = `M${CX - 182},468 C${CX - 205},330 ${CX - 140},190 ${CX},178 C${CX + 140},190 ${CX + 205},330 ${CX + 182},470` + zigzag(tips, notch).replace(/^ L[^ ]+/, '') + ' Z';
  return { d, tips, notch };
}

function frontHair() {
  const b = bangs();
  let s = '';
  // Side locks in front of the ears.
  for (const k of [-1, 1]) {
    const lock = `M${CX + k * 150},380 C${CX + k * 200},420 ${CX + k * 212},560 ${CX + k * 196},760 L${CX + k * 176},700 L${CX + k * 160},740 C${CX + k * 162},620 ${CX + k * 150},520 ${CX + k * 132},450 Z`;
    s += path(lock, { fill: HAIR.base, stroke: HAIR.ink, strokeWidth: 5, strokeLinejoin: 'round' });
    s += path(`M${CX + k * 165},440 C${CX + k * 185},520 ${CX + k * 188},620 ${CX + k * 180},700`, { fill: 'none', stroke: HAIR.shadow, strokeWidth: 14, strokeLinecap: 'round' });
  }
  s += el('clipPath', { id: 'a-bangs' }, path(b.d));
  s += path(b.d, { fill: HAIR.base });
  s += g({ clipPath: 'url(#a-bangs)' },
    // Cel shadow under the crown, behind the fringe tips.
    path(`M${CX - 200},380 Q${CX},330 ${CX + 200},380 L${CX + 200},520 L${CX - 200},520 Z`, { fill: HAIR.shadow, opacity: 0.55 }) +
    // Glossy "angel ring" highlight.
    path(angelRing(), { fill: HAIR.light }) +
    // Strand lines from the crown towards each fringe tip.
    b.tips.map(([x, y]) => path(`M${CX + (x - CX) * 0.2},200 Q${CX + (x - CX) * 0.8},260 ${x},${y - 24}`, { fill: 'none', stroke: HAIR.ink, strokeWidth: 2.4, opacity: 0.55 })).join(''));
  s += path(b.d, { fill: 'none', stroke: HAIR.ink, strokeWidth: 5, strokeLinejoin: 'round' });
  // Ahoge: the single stray lock on top.
  s += path(`M${CX + 10},184 C${CX + 20},120 ${CX + 70},96 ${CX + 96},110 C${CX + 60},116 ${CX + 40},150 ${CX + 34},186 Z`, { fill: HAIR.base, stroke: HAIR.ink, strokeWidth: 4.5, strokeLinejoin: 'round' });
  return s;
}

function angelRing() {
  let d = '';
  for (let i = 0; i < 7; i++) {
    const a0 = -2.55 + i * 0.2, a1 = a0 + 0.13;
    const rOut = 170, rIn = 148;
    const p = (a, r) => [CX + Math.cos(a) * r, 420 + Math.sin(a) * r * 1.1];
    const [x0, y0] = p(a0, rOut), [x1, y1] = p(a1, rOut), [x2, y2] = p(a1 - 0.04, rIn), [x3, y3] = p(a0 + 0.02, rIn - 10);
    d += `M${x0.toFixed(1)},${y0.toFixed(1)} L${x1.toFixed(1)},${y1.toFixed(1)} L${x2.toFixed(1)},${y2.toFixed(1)} L${x3.toFixed(1)},${y3.toFixed(1)} Z `;
  }
  return d;
}

export function animePortrait() {
  const r = rng(4242);
  const f = face();
  const b = bangs();
  const defs =
    blurFilters([8]) +
    radial('a-bg', [[0, '#FCD34D'], [0.55, '#F59E0B'], [1, '#C2410C']], 0.5, 0.42, 0.8) +
    linear('a-iris', [[0, EYE.top], [0.5, EYE.mid], [1, EYE.low]], 0, 0, 0, 1);
  const body =
    background(r) +
    backHair() +
    neckAndBody() +
    // Ears peeking out under the hair.
    [-1, 1].map((d) => path(`M${CX + d * 160},470 C${CX + d * 196},460 ${CX + d * 198},520 ${CX + d * 160},548`, line(4, SKIN.base))).join('') +
    el('clipPath', { id: 'a-face' }, path(f)) +
    path(f, { fill: SKIN.base }) +
    // Hard shadow the fringe casts on the forehead, and the shaded jaw side.
    g({ clipPath: 'url(#a-face)' },
      path(b.d, { fill: SKIN.shadow, transform: 'translate(8 26)' }) +
      path(`M${CX + 170},420 C${CX + 150},540 ${CX + 110},620 ${CX + 40},700 L${CX + 200},700 Z`, { fill: SKIN.shadow, opacity: 0.7 })) +
    path(f, line(5)) +
    facialFeatures() +
    frontHair() +
    brows();
  return svgDoc(1024, 1024, defs, body);
}
