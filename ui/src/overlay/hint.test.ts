import { describe, expect, it } from "vitest";
import { DEFAULT_HEADLINE, DEFAULT_TTL_MS, hintToShow, statusIsActive, trimWhiteSpace } from "./hint";

describe("hintToShow", () => {
  const cases: { name: string; payload: unknown; expected: ReturnType<typeof hintToShow> }[] = [
    {
      name: "headline, text and display time",
      payload: { headline: " Curva 3 ", text_short: " Frear 20 m antes ", ttl_ms: 5500, mode: "predictive" },
      expected: { message: { headline: "Curva 3", action: "Frear 20 m antes" }, ttlMs: 5500 },
    },
    {
      name: "no ttl: 4000 ms",
      payload: { headline: "S1", text_short: "x" },
      expected: { message: { headline: "S1", action: "x" }, ttlMs: DEFAULT_TTL_MS },
    },
    {
      name: "null ttl: 4000 ms",
      payload: { headline: "S1", text_short: "x", ttl_ms: null },
      expected: { message: { headline: "S1", action: "x" }, ttlMs: 4000 },
    },
    {
      name: "ttl 0 stays 0",
      payload: { headline: "S1", text_short: "x", ttl_ms: 0 },
      expected: { message: { headline: "S1", action: "x" }, ttlMs: 0 },
    },
    {
      name: "no headline",
      payload: { text_short: "x", ttl_ms: 10 },
      expected: { message: { headline: DEFAULT_HEADLINE, action: "x" }, ttlMs: 10 },
    },
    {
      name: "blank headline",
      payload: { headline: " \u00a0\t", text_short: "x", ttl_ms: 10 },
      expected: { message: { headline: "Live Coach", action: "x" }, ttlMs: 10 },
    },
    { name: "blank text", payload: { headline: "Curva 1", text_short: "   ", ttl_ms: 10 }, expected: null },
    { name: "Unicode blanks only", payload: { text_short: "\u2003\u3000\u0085" }, expected: null },
    { name: "no text", payload: { headline: "Curva 1" }, expected: null },
    { name: "text not a string", payload: { text_short: 12 }, expected: null },
    { name: "not an object", payload: "hint", expected: null },
    { name: "null", payload: null, expected: null },
  ];
  for (const c of cases) {
    it(c.name, () => expect(hintToShow(c.payload)).toEqual(c.expected));
  }

  it("keeps markup as plain text", () => {
    expect(hintToShow({ text_short: "<b>Frear</b>" })?.message.action).toBe("<b>Frear</b>");
  });
});

describe("statusIsActive", () => {
  it.each([
    [{ active: true, track_id: null, mode: "text" }, true],
    [{ active: false, track_id: null, mode: "off" }, false],
    [{ track_id: "x", mode: "diagnostic" }, false],
    [{ active: "true" }, false],
    [null, false],
  ])("%j -> %s", (payload, expected) => expect(statusIsActive(payload)).toBe(expected));
});

describe("trimWhiteSpace", () => {
  it("trims White_Space at both ends only", () => {
    expect(trimWhiteSpace("\u2028 a b \u00a0")).toBe("a b");
    expect(trimWhiteSpace("\ufeffa")).toBe("\ufeffa"); // not White_Space
  });
});
