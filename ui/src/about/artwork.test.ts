import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { expect, it } from "vitest";

const publicDir = resolve(import.meta.dirname, "../../public");

it("the logo is one orange drawing on a 1248 × 1248 view box, hidden from screen readers", () => {
  const svg = readFileSync(resolve(publicDir, "logo.svg"), "utf8");
  const root = /<svg\b[^>]*>/.exec(svg)![0];
  expect(root).toContain('viewBox="0 0 1248 1248"');
  expect(root).toContain('aria-hidden="true"');
  expect(root).toContain('role="img"');
  expect([...svg.matchAll(/(?:fill|stroke)="([^"]+)"/g)].map((m) => m[1])).toEqual(["#f97316"]);
  expect(svg).not.toMatch(/<(text|image|script|style)\b/);
});

it("the sign-in picture is a 1024 × 576 JPEG under its .png name", () => {
  const jpeg = readFileSync(resolve(publicDir, "hero/racing_blueprint_dark_blue.png"));
  expect([...jpeg.subarray(0, 3)]).toEqual([0xff, 0xd8, 0xff]);
  // The frame header (SOF0..SOF2) holds the height, then the width.
  let at = 2;
  let size: [number, number] | null = null;
  while (at < jpeg.length && !size) {
    const marker = jpeg[at + 1];
    const length = jpeg.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc2) size = [jpeg.readUInt16BE(at + 7), jpeg.readUInt16BE(at + 5)];
    at += 2 + length;
  }
  expect(size).toEqual([1024, 576]);
});
