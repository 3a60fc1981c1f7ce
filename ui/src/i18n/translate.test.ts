import { afterEach, describe, expect, it } from "vitest";
import { effectiveLocale, resolveAutoLocale, type Locale } from "./locales";
import { I18nTable, lookup } from "./translate";

describe("resolving the automatic language", () => {
  const cases: [string, { languages?: string[] | null; language?: string | null } | null, Locale][] = [
    ["pt-BR before en-US", { languages: ["pt-BR", "en-US"] }, "pt"],
    ["a bare code", { languages: ["es"] }, "es"],
    ["upper-case tags", { languages: ["IT-it"] }, "it"],
    ["unknown codes first", { languages: ["de-DE", "it-IT"] }, "it"],
    ["only unknown codes", { languages: ["fr-FR"] }, "en"],
    ["a tag that only starts like a code", { languages: ["ptx", "esperanto"] }, "en"],
    ["an empty list: the single language", { languages: [], language: "pt-PT" }, "pt"],
    ["no list: the single language", { languages: null, language: "es-MX" }, "es"],
    ["nothing at all", { languages: [], language: "" }, "en"],
    ["no browser environment", null, "en"],
  ];
  it.each(cases)("%s", (_name, source, expected) => {
    expect(resolveAutoLocale(source)).toBe(expected);
  });

  it("is used for auto only; a chosen code wins over the web view", () => {
    expect(effectiveLocale("auto", { languages: ["it-IT"] })).toBe("it");
    expect(effectiveLocale("es", { languages: ["en-US"] })).toBe("es");
  });
});

describe("looking up a text", () => {
  const removed: [Locale, string, string][] = [];
  afterEach(() => {
    for (const [code, key, text] of removed.splice(0)) (I18nTable[code] as Record<string, string>)[key] = text;
  });
  const remove = (code: Locale, key: string) => {
    const table = I18nTable[code] as Record<string, string>;
    removed.push([code, key, table[key]]);
    delete table[key];
  };

  it("takes the language's template, filled with the values", () => {
    expect(lookup("pt", "sync.refreshFailed")).toBe("Falha ao atualizar — {error}");
    expect(lookup("pt", "sync.refreshFailed", { error: "timeout" })).toBe("Falha ao atualizar — timeout");
    expect(lookup("it", "login.mfaResendIn", { seconds: 42 })).toBe("Reinvia tra 42s");
    expect(lookup("en", "sync.uploadFailedDetail", { name: "a.ld", error: "HTTP 500" })).toBe("Failed on a.ld: HTTP 500");
  });

  it("leaves a placeholder without a value as it is", () => {
    expect(lookup("pt", "sync.uploadFailedDetail", { name: "s1" })).toBe("Falha em s1: {error}");
    expect(lookup("es", "sync.uploadFailedDetail", { name: "s1", error: undefined })).toBe("Fallo en s1: {error}");
    expect(lookup("en", "sync.syncDoneCount", { count: 0 })).toBe("Sync completed — 0 uploaded");
    expect(lookup("en", "sync.sending", { name: "{time}", time: "x" })).toBe("Sending: {time}…");
  });

  it("falls back to English, then to the key itself", () => {
    remove("es", "dashboard.refresh");
    expect(lookup("es", "dashboard.refresh")).toBe("Refresh");
    remove("en", "dashboard.refresh");
    expect(lookup("es", "dashboard.refresh")).toBe("dashboard.refresh");
    expect(lookup("pt", "no.such.key", { name: "x" })).toBe("no.such.key");
  });
});
