import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../bridge/testing/fakeShell";
import { LOCALE_STORAGE_KEY } from "./locales";
import { LocaleProvider, useI18n, type I18nContextValue } from "./LocaleProvider";
import { currentLocale, translate } from "./translate";
import { rootPerTest } from "../testing/rootPerTest";

// One page in window `main`.
const shell = new FakeShell();
beforeAll(() => shell.install("main"));

const view = rootPerTest();
let seen: I18nContextValue | null = null;
const renders: string[] = [];

function Probe() {
  seen = useI18n();
  // What code outside the tree would make at the moment the view draws.
  renders.push(`${seen.locale}:${translate("common.close")}:${seen.t("common.close")}`);
  return <p>{seen.t("window.close")}</p>;
}

async function mount() {
  await act(async () => view.render(<LocaleProvider><Probe /></LocaleProvider>));
}

const reported = () => shell.posted.filter((p) => p.cmd === "cmd_set_ui_locale").map((p) => p.args);

beforeEach(() => {
  shell.posted.length = 0;
  shell.respond = () => ({ ok: true, value: null });
  renders.length = 0;
  localStorage.clear();
});
afterEach(() => {
  vi.restoreAllMocks();
});

function browserLanguages(languages: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
}

describe("LocaleProvider in the shell", () => {
  it("nothing stored and the web view in pt-BR then en-US: Portuguese, reported once", async () => {
    browserLanguages(["pt-BR", "en-US"]);
    await mount();
    expect(seen!.locale).toBe("pt");
    expect(seen!.preference).toBe("auto");
    expect(seen!.bcp47).toBe("pt-BR");
    expect(view.container.textContent).toBe("Fechar janela");
    expect(reported()).toEqual([{ locale: "pt" }]);
    expect(currentLocale()).toBe("pt");
  });

  it.each([
    ["es", ["en-US"], "es"],
    ["de", ["it-IT"], "it"],
    ["auto", ["fr-FR"], "en"],
  ])("stored %s with the web view in %j: %s", async (stored, languages, expected) => {
    localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    browserLanguages(languages);
    await mount();
    expect(seen!.locale).toBe(expected);
    expect(seen!.preference).toBe(stored === "de" ? "auto" : stored);
    expect(reported()).toEqual([{ locale: expected }]);
  });

  it("a new preference is stored, applied before the views draw and reported once", async () => {
    browserLanguages(["pt-BR"]);
    await mount();
    shell.posted.length = 0;
    renders.length = 0;
    await act(async () => seen!.setPreference("it"));
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("it");
    expect(renders).toEqual(["it:Chiudi:Chiudi"]);
    expect(view.container.textContent).toBe("Chiudi finestra");
    expect(reported()).toEqual([{ locale: "it" }]);

    // Back to auto: the web view's language again; "auto" itself is what is stored.
    shell.posted.length = 0;
    await act(async () => seen!.setPreference("auto"));
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("auto");
    expect(seen!.locale).toBe("pt");
    expect(reported()).toEqual([{ locale: "pt" }]);
  });

  it("the same effective language chosen again is not reported again", async () => {
    browserLanguages(["en-US"]);
    await mount();
    shell.posted.length = 0;
    await act(async () => seen!.setPreference("en"));
    expect(seen!.preference).toBe("en");
    expect(reported()).toEqual([]);
  });

  it("a rejected report and an unusable storage change nothing on the page", async () => {
    shell.respond = (m) => (m.cmd === "cmd_set_ui_locale" ? { ok: false, error: "busy" } : { ok: true, value: null });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    browserLanguages(["es-ES"]);
    await mount();
    expect(seen!.locale).toBe("es");
    await act(async () => seen!.setPreference("en"));
    expect(seen!.locale).toBe("en");
    expect(view.container.textContent).toBe("Close window");
  });
});

describe("useI18n", () => {
  it("throws outside a LocaleProvider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const Bare = () => <>{useI18n().locale}</>;
    expect(() => act(() => view.render(<Bare />))).toThrow("useI18n must be used within LocaleProvider");
  });
});
