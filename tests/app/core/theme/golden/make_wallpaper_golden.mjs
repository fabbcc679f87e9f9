// Makes wallpaper_golden.inc (a C++ raw string of JSON): for each pixel set below, what the published Material colour
// utilities (npm @material/material-color-utilities 0.4.0) give: the quantised colours, the
// ranked seeds and the six role tones of the seed's palette at chroma at most 32.
// The k-means' first assignment uses Math.random; it is replaced here by the fixed sequence the
// port uses (an LCG from 0x42688), so the results are reproducible.
//
//   cd /tmp && npm install @material/material-color-utilities@0.4.0
//   NODE_PATH=/tmp/node_modules node make_wallpaper_golden.mjs > wallpaper_golden.inc
const base = (process.env.NODE_PATH || './node_modules') + '/@material/material-color-utilities/';
const { QuantizerCelebi } = await import(base + 'quantize/quantizer_celebi.js');
const { Score } = await import(base + 'score/score.js');
const { Hct } = await import(base + 'hct/hct.js');
const { TonalPalette } = await import(base + 'palettes/tonal_palette.js');

let state = 0x42688;
Math.random = () => {
  state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
  return state / 4294967296;
};
function resetSequence() { state = 0x42688; }

function lcgPixels(seed, n) {
  let s = seed >>> 0;
  const out = [];
  for (let i = 0; i < n; i++) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    out.push((0xff000000 | (s >>> 8)) >>> 0);
  }
  return out;
}
const argb = (r, g, b) => (0xff000000 | (r << 16) | (g << 8) | b) >>> 0;

// Each set is described so the C++ test can make the same pixels.
const sets = {
  single: () => Array(1000).fill(argb(30, 90, 200)),
  two: () => [...Array(600).fill(argb(220, 40, 40)), ...Array(400).fill(argb(20, 160, 150))],
  gradient: () => {
    const out = [];
    for (let y = 0; y < 84; y++) for (let x = 0; x < 112; x++) out.push(argb(Math.floor(x * 255 / 111), Math.floor(y * 255 / 83), 128));
    return out;
  },
  noise: () => lcgPixels(12345, 5000),
  grey: () => { const out = []; for (let i = 0; i < 2000; i++) { const v = i % 256; out.push(argb(v, v, v)); } return out; },
  sunset: () => {
    const out = [];
    for (let y = 0; y < 60; y++) for (let x = 0; x < 112; x++) {
      if (y < 30) out.push(argb(250, 120 + Math.floor(y * 3), 60));
      else if (x < 40) out.push(argb(40, 40, 90 + y));
      else out.push(argb(20, 20, 30));
    }
    return out;
  },
};

const result = {};
for (const [name, make] of Object.entries(sets)) {
  const pixels = make();
  resetSequence();
  const quantized = QuantizerCelebi.quantize(pixels, 128);
  const ranked = Score.score(quantized);
  const seed = Hct.fromInt(ranked[0]);
  const palette = TonalPalette.fromHueAndChroma(seed.hue, Math.min(seed.chroma, 32));
  let chroma = 0;
  for (const p of pixels) chroma += Hct.fromInt(p).chroma;
  result[name] = {
    quantized: [...quantized.entries()].map(([c, n]) => [c >>> 0, n]),
    ranked: ranked.map(c => c >>> 0),
    averageChroma: chroma / pixels.length,
    light: [90, 15, 40].map(t => palette.tone(t) >>> 0),
    dark: [30, 92, 80].map(t => palette.tone(t) >>> 0),
  };
}
console.log('R"json(' + JSON.stringify(result, null, 1) + ')json"');
