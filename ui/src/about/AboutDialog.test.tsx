import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../bridge/testing/fakeShell";
import { LOCALE_STORAGE_KEY, LocaleProvider, useI18n, type I18nContextValue } from "../i18n";
import { AboutDialog } from "./AboutDialog";
import { rootPerTest } from "../testing/rootPerTest";

const shell = new FakeShell();
beforeAll(() => shell.install("main"));

let settingsAnswer: () => unknown;
const view = rootPerTest();
let i18n: I18nContextValue | null = null;
const onClose = vi.fn();

function Host({ open }: { open: boolean }) {
  i18n = useI18n();
  return <AboutDialog open={open} onClose={onClose} />;
}

async function render(open: boolean) {
  await act(async () => view.render(<LocaleProvider><Host open={open} /></LocaleProvider>));
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

const settingsCalls = () => shell.posted.filter((p) => p.cmd === "cmd_get_settings").length;
const opened = () => shell.posted.filter((p) => p.cmd === "plugin:opener|open_url").map((p) => p.args.url);
const button = (text: string) => [...view.container.querySelectorAll("button")].find((b) => b.textContent === text)!;

async function clickTerms() {
  await act(async () => button(i18n!.t("login.termsLink")).click());
  // the opener chunk loads on first use (on a busy machine that can take longer than the 1 s default)
  await vi.waitFor(() => expect(opened().length).toBeGreaterThan(0), { timeout: 60_000 });
}

beforeEach(() => {
  localStorage.setItem(LOCALE_STORAGE_KEY, "pt");
  shell.posted.length = 0;
  settingsAnswer = () => ({ ok: true, value: { api_base_url: " https://x.test/API/ " } });
  shell.respond = (m) => (m.cmd === "cmd_get_settings" ? settingsAnswer() : { ok: true, value: null });
  onClose.mockClear();
});

describe("AboutDialog", () => {
  it("draws nothing and asks nothing while closed", async () => {
    await render(false);
    expect(view.container.innerHTML).toBe("");
    expect(settingsCalls()).toBe(0);
  });

  it("shows the identity, this year's copyright and the terms of the stored address", async () => {
    await render(true);
    const dialog = view.container.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.getAttribute("aria-labelledby")).toBe("about-modal-title");
    expect(view.container.querySelector("#about-modal-title")!.textContent).toBe("Kerbvane Desktop");
    const text = dialog.textContent!;
    for (const part of ["Tessaline Racing Academy", "Versão", "v0.1.17", "Data de build", "2026-08-16", "Linux"]) {
      expect(text).toContain(part);
    }
    expect(text).toContain(`© ${new Date().getFullYear()} Tessaline Racing Academy`);
    expect(text).not.toMatch(/Windows/);
    await clickTerms();
    expect(opened()).toEqual(["https://x.test/pt/terms"]);
  });

  it("a language change changes the texts and the terms link at once", async () => {
    await render(true);
    await act(async () => i18n!.setPreference("it"));
    expect(view.container.querySelector('[role="dialog"]')!.textContent).toContain("Versione");
    await clickTerms();
    expect(opened()).toEqual(["https://x.test/it/terms"]);
  });

  it("reads the settings at every opening; a blank or failed answer keeps the address held", async () => {
    settingsAnswer = () => ({ ok: true, value: { api_base_url: "   " } });
    await render(true);
    await clickTerms();
    expect(opened()).toEqual(["https://kerbvane.app/pt/terms"]);

    await render(false);
    settingsAnswer = () => ({ ok: true, value: { api_base_url: "https://one.test/api" } });
    await render(true);
    await render(false);
    settingsAnswer = () => ({ ok: false, error: "busy" });
    await render(true);
    expect(settingsCalls()).toBe(3);
    shell.posted.length = 0;
    await clickTerms();
    expect(opened()).toEqual(["https://one.test/pt/terms"]);
  });

  it("closes only through its two buttons, never by Escape or the backdrop", async () => {
    await render(true);
    const backdrop = view.container.querySelector(".about-backdrop") as HTMLElement;
    await act(async () => {
      backdrop.click();
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      backdrop.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => (view.container.querySelector('[aria-label="Fechar"]') as HTMLElement).click());
    await act(async () => button("Fechar").click());
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("a refused opener leaves the box open and shows nothing", async () => {
    shell.respond = (m) =>
      m.cmd === "plugin:opener|open_url" ? { ok: false, error: "Not allowed to open url x" } : { ok: true, value: null };
    await render(true);
    await clickTerms();
    expect(view.container.querySelector('[role="dialog"]')).not.toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });
});
