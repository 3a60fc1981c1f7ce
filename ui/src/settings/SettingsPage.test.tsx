import { act } from "react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installShellBehaviours } from "../bridge";
import { FakeShell, type Posted } from "../bridge/testing/fakeShell";
import { LocaleProvider } from "../i18n";
import { SettingsPage } from "./SettingsPage";
import type { AppSettings } from "./model";
import { rootPerTest } from "../testing/rootPerTest";

const stored: AppSettings = {
  api_base_url: "https://api.example.test",
  acc_enabled: true,
  acc_watch_path: null,
  iracing_enabled: false,
  iracing_watch_path: null,
  ams2_enabled: false,
  coach_mode: "off",
  ui_locale: "pt",
  start_on_boot: true,
  minimize_to_tray: true,
  show_notifications: true,
};

// One page in window `main`; the answers are scripted per test, and an answer may be a promise.
const shell = new FakeShell();
let answers: Record<string, (m: Posted) => unknown>;
shell.respond = (m) => {
  const answer = answers[m.cmd];
  return answer ? answer(m) : { ok: true, value: null };
};
beforeAll(() => {
  shell.install("main");
  installShellBehaviours(document);
});

const ok = (value: unknown = null) => () => ({ ok: true, value });

const view = rootPerTest();

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("velmora_locale", "pt");
  shell.posted.length = 0;
  answers = {
    cmd_get_settings: ok(stored),
    cmd_live_available: ok(true),
    cmd_live_status: ok(false),
    cmd_detect_sim_paths: ok({ acc: null, iracing: null, missing: [] }),
    "plugin:window|is_maximized": ok(false),
  };
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

async function renderPage() {
  act(() =>
    view.render(
      <LocaleProvider>
        <MemoryRouter initialEntries={["/settings"]}>
          <Routes>
            <Route path="/settings" element={<SettingsPage />} />
            <Route path="/" element={<p data-testid="home">home</p>} />
          </Routes>
        </MemoryRouter>
      </LocaleProvider>,
    ),
  );
  await settle();
}

const $ = <T extends Element = HTMLElement>(selector: string) => view.container.querySelector<T>(selector);
const cmds = () => shell.posted.map((p) => p.cmd);
const text = (selector: string) => $(selector)?.textContent ?? null;

function setValue(el: HTMLInputElement | HTMLSelectElement, value: string) {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}
const click = (el: Element | null) => act(() => void (el as HTMLElement).click());

describe("SettingsPage", () => {
  it("shows only a spinner until the settings answer, then the form", async () => {
    let answer!: (v: unknown) => void;
    answers.cmd_get_settings = () => new Promise((r) => (answer = r));
    await renderPage();
    expect($(".settings-spinner")).not.toBeNull();
    expect($(".settings-save")).toBeNull();
    await act(async () => answer({ ok: true, value: { ...stored, acc_watch_path: "/acc" } }));
    await settle();
    expect($(".settings-spinner")).toBeNull();
    expect(text(".settings-header__title")).toBe("Configurações");
    expect($<HTMLInputElement>("#settings-api-url")!.value).toBe(stored.api_base_url);
    expect(text(".settings-save")).toBe("Salvar configurações");
  });

  it("opens the dialog after the automatic detection; Continuar closes it", async () => {
    answers.cmd_detect_sim_paths = ok({
      acc: null,
      iracing: null,
      missing: [{ id: "acc", name: "Assetto Corsa Competizione", hint: "Pasta MoTeC do ACC" }],
    });
    await renderPage();
    expect(cmds().filter((c) => c === "cmd_detect_sim_paths")).toHaveLength(1);
    const dialog = $('[role="dialog"][aria-labelledby="sim-paths-modal-title"]')!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(text("#sim-paths-modal-title")).toBe("Pastas de telemetria não encontradas");
    expect(dialog.querySelectorAll(".settings-modal__row")).toHaveLength(1);
    expect(text(".settings-modal__intro")).toMatch(/a pasta abaixo/);
    const field = dialog.querySelector<HTMLInputElement>("input")!;
    expect(field.placeholder).toBe("~/.steam/steam/steamapps/compatdata/.../pfx/drive_c/users/steamuser/Documents/...");
    const buttons = [...dialog.querySelectorAll("button")];
    await click(buttons.find((b) => b.textContent === "Continuar")!);
    expect($('[aria-labelledby="sim-paths-modal-title"]')).toBeNull();
  });

  it("opens the about box from its section and closes it with its own button", async () => {
    answers.cmd_get_settings = ok({ ...stored, acc_watch_path: "/acc" });
    await renderPage();
    expect($('[aria-labelledby="about-modal-title"]')).toBeNull();
    await click([...view.container.querySelectorAll(".settings-about button")].find((b) => b.textContent === "Ver informações")!);
    await settle();
    const about = $('[aria-labelledby="about-modal-title"]')!;
    expect(about.getAttribute("role")).toBe("dialog");
    expect(cmds().filter((c) => c === "cmd_get_settings")).toHaveLength(2); // the box reads the settings too
    await click([...about.querySelectorAll("button")].find((b) => b.textContent === "Fechar")!);
    expect($('[aria-labelledby="about-modal-title"]')).toBeNull();
  });

  // The arrow icon is hidden from assistive technology: the button's name is its aria-label only.
  it.each([
    ["pt", "Voltar"],
    ["en", "Back"],
    ["es", "Volver"],
    ["it", "Indietro"],
  ])("names its back button in %s as %s, and that button goes back to /", async (locale, name) => {
    localStorage.setItem("velmora_locale", locale);
    answers.cmd_get_settings = ok({ ...stored, ui_locale: locale, acc_watch_path: "/acc" });
    await renderPage();
    const named = [...view.container.querySelectorAll("button")].filter(
      (b) => (b.getAttribute("aria-label") ?? b.textContent?.trim()) === name,
    );
    expect(named).toHaveLength(1);
    await click(named[0]);
    expect($('[data-testid="home"]')).not.toBeNull();
  });

  it("re-enters on a change of the language in effect: reloads the form, checks the coach, no second detection", async () => {
    await renderPage();
    setValue($<HTMLInputElement>("#settings-api-url")!, "https://edited.test");
    await settle();
    shell.posted.length = 0;
    setValue($<HTMLSelectElement>(".settings-language select")!, "en");
    await settle();
    expect(cmds().sort()).toEqual(["cmd_get_settings", "cmd_live_available", "cmd_live_status", "cmd_set_ui_locale"]);
    expect(text(".settings-header__title")).toBe("Settings");
    expect($<HTMLInputElement>("#settings-api-url")!.value).toBe(stored.api_base_url);
    expect(localStorage.getItem("velmora_locale")).toBe("en");
  });

  it("saves, shows Salvo! and goes to / 2,000 ms later, also after the page was left", async () => {
    answers.cmd_get_settings = ok({ ...stored, acc_watch_path: "/acc" });
    await renderPage();
    vi.useFakeTimers();
    try {
      shell.posted.length = 0;
      await click($(".settings-save"));
      await settle();
      expect(cmds()).toEqual(["cmd_save_settings", "cmd_live_apply_settings", "cmd_live_available", "cmd_live_status"]);
      expect(shell.posted[0].args).toEqual({ settings: { ...stored, acc_watch_path: "/acc" } });
      expect(text(".settings-save")).toBe("Salvo!");
      await act(async () => vi.advanceTimersByTime(1999));
      expect($('[data-testid="home"]')).toBeNull();
      await act(async () => vi.advanceTimersByTime(1));
      expect($('[data-testid="home"]')).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
