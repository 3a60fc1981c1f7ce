import { describe, expect, it } from "vitest";
import { logoFrame } from "./BrandLogo";
import { DEFAULT_API_BASE_URL } from "./constants";
import { formatVersion, normalizeApiUrl, termsUrl } from "./links";

describe("normalizeApiUrl", () => {
  it.each([
    ["https://kerbvane.app", "https://kerbvane.app"],
    ["  https://kerbvane.app/api//  ", "https://kerbvane.app"],
    ["https://x.test/API", "https://x.test"],
    ["https://x.test/Api/", "https://x.test"],
    ["https://x.test/api/api", "https://x.test/api"],
    ["https://x.test/api/v1", "https://x.test/api/v1"],
    ["https://x.test/rapi", "https://x.test/rapi"],
    ["https://x.test/api/ x", "https://x.test/api/ x"],
    ["   ", ""],
    ["/api", ""],
  ])("%j -> %j", (input, expected) => {
    expect(normalizeApiUrl(input)).toBe(expected);
  });
});

describe("termsUrl", () => {
  it.each([
    [" https://x.test/API/ ", "it", "https://x.test/it/terms"],
    ["https://x.test/api/v1", "en", "https://x.test/api/v1/en/terms"],
    [DEFAULT_API_BASE_URL, "pt", "https://kerbvane.app/pt/terms"],
    ["https://x.test///", "es", "https://x.test/es/terms"],
  ])("%j in %s -> %j", (address, locale, expected) => {
    expect(termsUrl(address, locale)).toBe(expected);
  });
});

describe("formatVersion", () => {
  it.each([
    [undefined, "v0.1.17"],
    ["0.2.0", "v0.2.0"],
    ["v1.0.0", "v1.0.0"],
    ["", "v"],
  ])("%j -> %j", (input, expected) => {
    expect(formatVersion(input)).toBe(expected);
  });
});

describe("the glass frame of the logo", () => {
  it.each([
    [108, { margin: 13, frame: 134, lift: 7 }],
    [48, { margin: 6, frame: 60, lift: 3 }],
    // 0.12 × 25 = 3 exactly; 0.055 × 31 = 1.705
    [25, { margin: 3, frame: 31, lift: 2 }],
    // a lift of exactly one half goes up: 0.055 × 100 = 5.5
    [80, { margin: 10, frame: 100, lift: 6 }],
    [84, { margin: 10, frame: 104, lift: 6 }],
    [0, { margin: 0, frame: 0, lift: 0 }],
  ])("size %d", (size, expected) => {
    expect(logoFrame(size)).toEqual(expected);
  });

  it("the sign-in card's size comes out at 108", () => {
    expect(Math.round(64 * 1.2 * 1.4)).toBe(108);
  });
});
