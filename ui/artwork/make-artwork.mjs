// Draws the brand's artwork kept in ui/public: the logo (the "K" vane mark over the lettering, one
// colour on a 1248 × 1248 view box) and the sign-in picture (a race car as a dark-blue technical
// blueprint, 1024 × 576, JPEG data under the ".png" name the pages use). Run by hand when the art
// changes:  node ui/artwork/make-artwork.mjs   (Debian's chromium renders the picture)
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { chromium } = createRequire(join(uiDir, "package.json"))("playwright-core");
const ORANGE = "#f97316";
const r = (n) => Math.round(n * 10) / 10;

// A stroke from (x0, y0) to (x1, y1) with round ends, half-width w, as a filled outline.
function capsule([x0, y0], [x1, y1], w) {
  const len = Math.hypot(x1 - x0, y1 - y0) || 1;
  const nx = (-(y1 - y0) / len) * w;
  const ny = ((x1 - x0) / len) * w;
  return (
    `M${r(x0 + nx)} ${r(y0 + ny)}L${r(x1 + nx)} ${r(y1 + ny)}` +
    `A${r(w)} ${r(w)} 0 0 0 ${r(x1 - nx)} ${r(y1 - ny)}L${r(x0 - nx)} ${r(y0 - ny)}` +
    `A${r(w)} ${r(w)} 0 0 0 ${r(x0 + nx)} ${r(y0 + ny)}Z`
  );
}

// Polylines on a 3.6 × 6 letter grid; joins are round because every piece has round ends.
const LETTERS = {
  K: [[[0, 0], [0, 6]], [[0, 3.6], [3.4, 0]], [[1.2, 2.6], [3.6, 6]]],
  E: [[[3.2, 0], [0, 0], [0, 6], [3.2, 6]], [[0, 3], [2.6, 3]]],
  R: [[[0, 6], [0, 0], [2.2, 0], [3.1, 0.5], [3.4, 1.6], [3.1, 2.7], [2.2, 3.2], [0, 3.2]], [[1.9, 3.2], [3.5, 6]]],
  B: [
    [[0, 6], [0, 0], [2.2, 0], [3.0, 0.5], [3.2, 1.4], [3.0, 2.3], [2.2, 2.8], [0, 2.8]],
    [[0, 2.8], [2.5, 2.8], [3.4, 3.4], [3.6, 4.4], [3.4, 5.4], [2.5, 6], [0, 6]],
  ],
  V: [[[0, 0], [1.8, 6], [3.6, 0]]],
  A: [[[0, 6], [1.8, 0], [3.6, 6]], [[0.7, 3.8], [2.9, 3.8]]],
  N: [[[0, 6], [0, 0], [3.4, 6], [3.4, 0]]],
};

function logoSvg() {
  const paths = [];
  // The mark: the app icon's three strokes in a 620 px square.
  const mark = [
    [0.32, 0.2, 0.32, 0.8, 0.085],
    [0.36, 0.52, 0.7, 0.2, 0.075],
    [0.44, 0.45, 0.72, 0.8, 0.075],
  ];
  const [mx, my, ms] = [314, 150, 620];
  for (const [x0, y0, x1, y1, hw] of mark) paths.push(capsule([mx + x0 * ms, my + y0 * ms], [mx + x1 * ms, my + y1 * ms], hw * ms));
  // The lettering under it.
  const word = "KERBVANE";
  const unit = 26;
  const gap = 1.4;
  const width = (word.length * 3.6 + (word.length - 1) * gap) * unit;
  let x = (1248 - width) / 2;
  const y = 900;
  for (const ch of word) {
    for (const line of LETTERS[ch]) {
      for (let i = 1; i < line.length; i++) {
        const p = (q) => [x + q[0] * unit, y + q[1] * unit];
        paths.push(capsule(p(line[i - 1]), p(line[i]), 0.46 * unit));
      }
    }
    x += (3.6 + gap) * unit;
  }
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1248 1248" role="img" aria-hidden="true" fill="${ORANGE}">\n` +
    paths.map((d) => `  <path d="${d}"/>`).join("\n") +
    "\n</svg>\n"
  );
}

// The blueprint: grid, a side elevation of a single-seater with dimension lines and a title block.
function blueprintHtml() {
  const line = "#9cc7ff";
  const faint = "rgba(156,199,255,0.12)";
  const grid = [];
  for (let gx = 0; gx <= 1024; gx += 16) grid.push(`<line x1="${gx}" y1="0" x2="${gx}" y2="576" stroke="${gx % 80 ? faint : "rgba(156,199,255,0.24)"}"/>`);
  for (let gy = 0; gy <= 576; gy += 16) grid.push(`<line x1="0" y1="${gy}" x2="1024" y2="${gy}" stroke="${gy % 80 ? faint : "rgba(156,199,255,0.24)"}"/>`);
  const wheel = (cx, cy) =>
    `<circle cx="${cx}" cy="${cy}" r="62"/><circle cx="${cx}" cy="${cy}" r="44"/><circle cx="${cx}" cy="${cy}" r="10"/>` +
    Array.from({ length: 10 }, (_, i) => {
      const a = (i * Math.PI) / 5;
      return `<line x1="${r(cx + 12 * Math.cos(a))}" y1="${r(cy + 12 * Math.sin(a))}" x2="${r(cx + 42 * Math.cos(a))}" y2="${r(cy + 42 * Math.sin(a))}"/>`;
    }).join("") +
    `<line x1="${cx - 80}" y1="${cy}" x2="${cx + 80}" y2="${cy}" stroke-dasharray="10 4 2 4"/><line x1="${cx}" y1="${cy - 80}" x2="${cx}" y2="${cy + 80}" stroke-dasharray="10 4 2 4"/>`;
  const body =
    "M150 392 L170 350 L300 338 L392 300 L440 262 L470 256 L520 258 L560 230 L600 226 L628 250 L660 262 " +
    "L760 270 L850 286 L905 300 L930 330 L925 372 L880 386 L790 392 L698 392 L560 392 L420 392 L330 392 Z";
  const wing = "M120 300 L120 252 L178 248 L186 300 Z M112 246 L190 240 M845 360 L955 360 L955 372 L845 372 Z";
  const details =
    "M470 256 L488 214 L520 206 L546 214 L560 230 M300 338 L330 360 L640 362 L700 344 M392 300 L600 300 M640 362 L905 330 " +
    "M520 258 L520 300 M560 230 L600 300";
  const dim = (x1, x2, y, text) =>
    `<line x1="${x1}" y1="${y}" x2="${x2}" y2="${y}"/><path d="M${x1} ${y} l12 -5 v10 Z M${x2} ${y} l-12 -5 v10 Z" fill="${line}"/>` +
    `<line x1="${x1}" y1="${y - 14}" x2="${x1}" y2="${y + 14}"/><line x1="${x2}" y1="${y - 14}" x2="${x2}" y2="${y + 14}"/>` +
    `<text x="${(x1 + x2) / 2}" y="${y - 8}" text-anchor="middle" stroke="none">${text}</text>`;
  return `<!doctype html><html><body style="margin:0;background:#071327">
<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="576" viewBox="0 0 1024 576">
  <defs><radialGradient id="g" cx="45%" cy="45%" r="75%"><stop offset="0" stop-color="#123a6e"/><stop offset="1" stop-color="#061226"/></radialGradient></defs>
  <rect width="1024" height="576" fill="url(#g)"/>
  ${grid.join("")}
  <g fill="none" stroke="${line}" stroke-width="2" stroke-linejoin="round" stroke-linecap="round">
    <path d="${body}"/><path d="${wing}"/><path d="${details}" stroke-width="1.2" opacity="0.8"/>
    ${wheel(300, 392)}${wheel(790, 392)}
    <line x1="60" y1="456" x2="980" y2="456" stroke-width="1" opacity="0.6"/>
  </g>
  <g fill="${line}" stroke="${line}" stroke-width="1" font-family="JetBrains Mono, DejaVu Sans Mono, monospace" font-size="13" opacity="0.9">
    ${dim(300, 790, 500, "WHEELBASE 3010")}
    ${dim(112, 955, 536, "OVERALL LENGTH 4870")}
    <text x="560" y="186" text-anchor="middle" stroke="none">COCKPIT OPENING · HALO 8°</text>
    <line x1="520" y1="192" x2="512" y2="206"/>
    <text x="300" y="300" text-anchor="middle" stroke="none">Ø 660</text>
    <text x="790" y="300" text-anchor="middle" stroke="none">Ø 660</text>
  </g>
  <g font-family="JetBrains Mono, DejaVu Sans Mono, monospace" fill="${line}">
    <rect x="764" y="24" width="236" height="88" fill="none" stroke="${line}" stroke-width="1.5"/>
    <line x1="764" y1="58" x2="1000" y2="58" stroke="${line}"/>
    <text x="776" y="47" font-size="15" font-weight="500">KERBVANE · KV-17</text>
    <text x="776" y="78" font-size="11">SIDE ELEVATION · SCALE 1:20</text>
    <text x="776" y="98" font-size="11">SHEET 02 / 06 · REV C</text>
  </g>
</svg></body></html>`;
}

const logo = logoSvg();
writeFileSync(join(uiDir, "public", "logo.svg"), logo);

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1024, height: 576 } });
await page.setContent(blueprintHtml());
await page.evaluate(() => document.fonts.ready);
const jpeg = await page.screenshot({ type: "jpeg", quality: 82 });
writeFileSync(join(uiDir, "public", "hero", "racing_blueprint_dark_blue.png"), jpeg);
await browser.close();
console.log(`logo.svg ${logo.length} bytes, racing_blueprint_dark_blue.png ${jpeg.length} bytes (JPEG)`);
