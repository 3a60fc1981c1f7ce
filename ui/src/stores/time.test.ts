// Times on a machine three hours behind UTC.
process.env.TZ = "America/Sao_Paulo";
import { describe, expect, it } from "vitest";
import { clockTime, formatFeedTime, formatUploadTime, parseUtcTime } from "./time";

describe("parseUtcTime", () => {
  it.each([
    ["the queue's zoneless text is UTC", "2026-03-10 13:55:00", "2026-03-10T13:55:00.000Z"],
    ["with T", "2026-03-10T13:55:00", "2026-03-10T13:55:00.000Z"],
    ["RFC 3339 with Z and nanoseconds", "2026-03-10T13:55:00.123456789Z", "2026-03-10T13:55:00.123Z"],
    ["an offset", "2026-03-10T10:55:00-03:00", "2026-03-10T13:55:00.000Z"],
    ["blanks around", " 2026-03-10 13:55:00 ", "2026-03-10T13:55:00.000Z"],
    ["one fraction digit", "2026-03-10T13:55:00.5Z", "2026-03-10T13:55:00.500Z"],
  ])("%s", (_name, text, iso) => expect(parseUtcTime(text)?.toISOString()).toBe(iso));

  it.each([[""], ["ontem"], ["2026-13-45 99:99:99"], ["2026-03-10"], ["1741614900"], [null], [1741614900000]])(
    "%j is no time",
    (value) => expect(parseUtcTime(value)).toBeNull(),
  );
});

describe("formatting in local time", () => {
  it("a history row created at 13:55 UTC shows 10:55 at UTC-3", () => {
    expect(formatFeedTime("2026-03-10 13:55:00", "pt-BR")).toBe("10/03, 10:55");
    expect(formatFeedTime("2026-03-10 13:55:00", "en-US")).toBe("03/10, 10:55 AM");
  });
  it("the last upload with its year; '—' for no valid time", () => {
    expect(formatUploadTime("2026-01-01T01:30:00Z", "pt-BR")).toBe("31/12/2025, 22:30");
    expect(formatUploadTime("2026-01-01T01:30:00Z", "it-IT")).toBe("31/12/2025, 22:30");
    expect(formatUploadTime("", "pt-BR")).toBe("—");
    expect(formatUploadTime("nunca", "pt-BR")).toBe("—");
    expect(formatFeedTime(undefined, "pt-BR")).toBe("—");
  });
  it("the clock with seconds", () => {
    expect(clockTime("pt-BR", new Date("2026-03-10T13:05:09Z"))).toBe("10:05:09");
  });
});
