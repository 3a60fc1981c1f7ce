import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RETURN_HOME_MS, SettingsController, type SettingsCalls } from "./controller";
import type { AppSettings, DetectAnswer, MissingSim } from "./model";

const stored: AppSettings = {
  api_base_url: "https://api.example.test",
  acc_enabled: false,
  acc_watch_path: null,
  iracing_enabled: true,
  iracing_watch_path: "/home/u/Documents/iRacing/telemetry",
  ams2_enabled: false,
  coach_mode: "off",
  ui_locale: "pt",
  start_on_boot: true,
  minimize_to_tray: true,
  show_notifications: true,
};

const ACC_MISSING: MissingSim = { id: "acc", name: "Assetto Corsa Competizione", hint: "Pasta MoTeC do ACC" };
const IR_MISSING: MissingSim = { id: "iracing", name: "iRacing", hint: "Pasta telemetry do iRacing" };

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (r: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

type Answer = unknown | ((...args: unknown[]) => unknown);

// Calls answered from a table (a value, a rejected text via `reject(...)`, or a function); every
// call is recorded with its arguments.
function fakeCalls(answers: Partial<Record<keyof SettingsCalls, Answer>> = {}) {
  const log: [string, ...unknown[]][] = [];
  const timers: { ms: number; run: () => void }[] = [];
  const call =
    (name: keyof SettingsCalls, fallback: Answer) =>
    (...args: unknown[]) => {
      log.push([name, ...args]);
      const a = name in answers ? answers[name] : fallback;
      const value = typeof a === "function" ? (a as (...x: unknown[]) => unknown)(...args) : a;
      return value instanceof Promise ? value : Promise.resolve(value);
    };
  const calls: SettingsCalls = {
    getSettings: call("getSettings", () => structuredClone(stored)) as SettingsCalls["getSettings"],
    saveSettings: call("saveSettings", null),
    detectSimPaths: call("detectSimPaths", { acc: null, iracing: null, missing: [] }) as SettingsCalls["detectSimPaths"],
    liveAvailable: call("liveAvailable", true),
    liveStatus: call("liveStatus", false),
    liveApplySettings: call("liveApplySettings", null),
    pickFolder: call("pickFolder", null),
    alert: (text) => void log.push(["alert", text]),
    goHome: () => void log.push(["goHome"]),
    setTimeout: (run, ms) => void timers.push({ ms, run }),
  };
  return { calls, log, timers, names: () => log.map((l) => l[0]) };
}
const reject = (text: string) => () => Promise.reject(text);

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

describe("entering the page", () => {
  it("loads the form, checks the live coach, and detects once per visit when a folder is missing", async () => {
    const f = fakeCalls({ getSettings: () => ({ ...stored, acc_enabled: true, acc_watch_path: "  " }) });
    const c = new SettingsController(f.calls);
    await c.enter();
    await settle();
    expect(f.names()).toEqual(["getSettings", "liveAvailable", "detectSimPaths", "liveStatus"]);
    expect(f.log[2][1]).toEqual({
      acc_enabled: true,
      iracing_enabled: true,
      acc_watch_path: "  ",
      iracing_watch_path: stored.iracing_watch_path,
    });
    expect(c.current().liveAvailable).toBe(true);

    // A reload within the visit (a change of language) detects no more.
    f.log.length = 0;
    await c.enter();
    await settle();
    expect(f.names()).toEqual(["getSettings", "liveAvailable", "liveStatus"]);

    // A new visit detects again.
    const next = new SettingsController(f.calls);
    f.log.length = 0;
    await next.enter();
    expect(f.names()).toContain("detectSimPaths");
  });

  it.each([
    ["both disabled", { acc_enabled: false, iracing_enabled: false }],
    ["both with a folder", { acc_enabled: true, acc_watch_path: "/a", iracing_watch_path: "/b" }],
    ["ACC off, iRacing with a folder", {}],
  ])("detects nothing when no enabled simulator lacks a folder: %s", async (_name, changes) => {
    const f = fakeCalls({ getSettings: () => ({ ...stored, ...changes }) });
    await new SettingsController(f.calls).enter();
    expect(f.names()).not.toContain("detectSimPaths");
  });

  it("drops a superseded load: a late answer of an older load never replaces the form", async () => {
    const first = deferred<AppSettings>();
    const second = deferred<AppSettings>();
    const loads = [first, second];
    const f = fakeCalls({ getSettings: () => loads.shift()!.promise });
    const c = new SettingsController(f.calls);
    const a = c.enter();
    const b = c.enter();
    second.resolve({ ...stored, api_base_url: "https://new.test" });
    await b;
    first.resolve({ ...stored, api_base_url: "https://old.test" });
    await a;
    expect(c.current().form?.api_base_url).toBe("https://new.test");
    expect(f.names().filter((n) => n === "liveAvailable")).toHaveLength(1);
  });

  it("a reload discards unsaved edits", async () => {
    const f = fakeCalls();
    const c = new SettingsController(f.calls);
    await c.enter();
    c.edit({ api_base_url: "typed" });
    await c.enter();
    expect(c.current().form?.api_base_url).toBe(stored.api_base_url);
  });

  it("keeps the spinner (no form) while the settings never answer or are refused", async () => {
    const f = fakeCalls({ getSettings: reject("boom") });
    const c = new SettingsController(f.calls);
    await expect(c.enter()).rejects.toBe("boom");
    expect(c.current().form).toBeNull();
  });
});

describe("checkLiveCoach", () => {
  it.each([
    ["available and running", true, true, true, true],
    ["available, not running", true, false, true, false],
    ["availability refused", reject("no"), true, false, false],
    ["status refused", true, reject("no"), false, false],
  ])("%s", async (_name, available, status, expAvailable, expRunning) => {
    const f = fakeCalls({ liveAvailable: available, liveStatus: status });
    const c = new SettingsController(f.calls);
    await c.checkLiveCoach();
    expect([c.current().liveAvailable, c.current().liveRunning]).toEqual([expAvailable, expRunning]);
  });
});

describe("detectSimPaths", () => {
  const given: AppSettings = { ...stored, acc_enabled: true, acc_watch_path: "/old/acc", iracing_watch_path: null };

  it.each<[string, DetectAnswer, string, string, string | null, string | null]>([
    ["a folder found wins over missing entries", { acc: "/found/acc", iracing: null, missing: [IR_MISSING] }, "success", "settings.detectFound", "/found/acc", null],
    ["the same folder back and one missing", { acc: "/old/acc", iracing: null, missing: [IR_MISSING] }, "info", "settings.detectMissing", "/old/acc", null],
    ["nothing new, nothing missing", { acc: null, iracing: null, missing: [] }, "success", "settings.detectUnchanged", "/old/acc", null],
    ["a folder for a simulator that is off", { acc: null, iracing: "/found/ir", missing: [] }, "success", "settings.detectFound", "/old/acc", "/found/ir"],
  ])("feedback: %s", async (_name, answer, kind, key, acc, ir) => {
    const f = fakeCalls({ detectSimPaths: answer });
    const c = new SettingsController(f.calls);
    const merged = await c.detectSimPaths({ ...given, iracing_enabled: false });
    expect(c.current().feedback).toEqual({ kind, key });
    expect([merged.acc_watch_path, merged.iracing_watch_path]).toEqual([acc, ir]);
    expect(c.current().form).toEqual(merged);
    expect(c.current().detecting).toBe(false);
  });

  it("shows the searching line while it runs and replaces edits made meanwhile", async () => {
    const answer = deferred<DetectAnswer>();
    const f = fakeCalls({ detectSimPaths: () => answer.promise });
    const c = new SettingsController(f.calls);
    await c.enter();
    const running = c.detectSimPaths(c.current().form!);
    expect(c.current()).toMatchObject({ detecting: true, feedback: { kind: "info", key: "settings.detectSearching" } });
    c.edit({ api_base_url: "edited meanwhile" });
    answer.resolve({ acc: "/found", iracing: null, missing: [] });
    await running;
    expect(c.current().form).toEqual({ ...stored, acc_watch_path: "/found" });
  });

  it("opens the dialog for missing folders, in the answer's order, and closes it on a later clean run", async () => {
    const answers: DetectAnswer[] = [
      { acc: null, iracing: null, missing: [ACC_MISSING, IR_MISSING] },
      { acc: "/a", iracing: "/b", missing: [] },
    ];
    const f = fakeCalls({ detectSimPaths: () => answers.shift() });
    const c = new SettingsController(f.calls);
    await c.detectSimPaths(given);
    expect(c.current()).toMatchObject({ pathsDialogOpen: true, missing: [ACC_MISSING, IR_MISSING] });
    await c.detectSimPaths(given);
    expect(c.current()).toMatchObject({ pathsDialogOpen: false, missing: [] });
  });

  it("with showModal false keeps the dialog closed", async () => {
    const f = fakeCalls({ detectSimPaths: { acc: null, iracing: null, missing: [ACC_MISSING] } });
    const c = new SettingsController(f.calls);
    await c.detectSimPaths(given, { showModal: false });
    expect(c.current()).toMatchObject({ pathsDialogOpen: false, missing: [], feedback: { key: "settings.detectMissing" } });
  });

  it.each([
    ["a plain text", "Detecção interrompida: x", { kind: "error", key: "settings.detectError" }],
    ["an error object", new Error("broken"), { kind: "error", text: "broken" }],
  ])("a rejection as %s: error feedback, form unchanged, passed on", async (_name, reason, feedback) => {
    const f = fakeCalls({ detectSimPaths: () => Promise.reject(reason) });
    const c = new SettingsController(f.calls);
    await c.enter();
    await expect(c.detectSimPaths(given)).rejects.toBe(reason);
    expect(c.current()).toMatchObject({ feedback, detecting: false, form: stored });
  });

  it("the automatic run does not pass its failure on and is not retried", async () => {
    const f = fakeCalls({
      getSettings: () => ({ ...stored, acc_enabled: true }),
      detectSimPaths: reject("no"),
    });
    const c = new SettingsController(f.calls);
    await c.enter();
    await c.enter();
    expect(f.names().filter((n) => n === "detectSimPaths")).toHaveLength(1);
    expect(c.current().feedback).toEqual({ kind: "error", key: "settings.detectError" });
  });
});

describe("folders typed and picked", () => {
  async function withDialog(missing: MissingSim[]) {
    const f = fakeCalls({ detectSimPaths: { acc: null, iracing: null, missing } });
    const c = new SettingsController(f.calls);
    await c.enter();
    await c.detectSimPaths(c.current().form!);
    return { f, c };
  }

  it("the dialog row rule: a non-blank character removes the row, the last row closes the dialog", async () => {
    const { c } = await withDialog([ACC_MISSING, IR_MISSING]);
    c.typeFolderInDialog("acc", "   ");
    expect(c.current().missing).toEqual([ACC_MISSING, IR_MISSING]);
    expect(c.current().form?.acc_watch_path).toBe("   ");
    c.typeFolderInDialog("acc", "/");
    expect(c.current()).toMatchObject({ missing: [IR_MISSING], pathsDialogOpen: true });
    c.typeFolderInDialog("iracing", "x");
    expect(c.current()).toMatchObject({ missing: [], pathsDialogOpen: false });
    expect(c.current().form).toMatchObject({ acc_watch_path: "/", iracing_watch_path: "x" });
  });

  it("an emptied field stores null, in the dialog and in a card; a card never touches the list", async () => {
    const { c } = await withDialog([ACC_MISSING]);
    c.typeFolder("acc", "/typed");
    expect(c.current().missing).toEqual([ACC_MISSING]);
    c.typeFolder("acc", "");
    expect(c.current().form?.acc_watch_path).toBeNull();
    c.typeFolderInDialog("acc", "");
    expect(c.current().form?.acc_watch_path).toBeNull();
    expect(c.current().pathsDialogOpen).toBe(true);
  });

  it.each([
    ["a folder", "/picked", "/picked", []],
    ["cancelled", null, null, [ACC_MISSING]],
    ["an empty text", "", null, [ACC_MISSING]],
    ["a failed call", reject("no dialog"), null, [ACC_MISSING]],
  ])("the picker answering %s", async (_name, answer, folder, missing) => {
    const { f, c } = await withDialog([ACC_MISSING]);
    f.calls.pickFolder = () => (typeof answer === "function" ? answer() : Promise.resolve(answer));
    await c.browse("acc", "Selecionar pasta MoTeC (ACC)");
    expect(c.current().form?.acc_watch_path).toBe(folder);
    expect(c.current().missing).toEqual(missing);
    expect(c.current().pathsDialogOpen).toBe(missing.length > 0);
  });

  it("the picker is opened with the given title", async () => {
    const f = fakeCalls();
    const c = new SettingsController(f.calls);
    await c.enter();
    await c.browse("iracing", "Selecionar pasta telemetry (iRacing)");
    expect(f.log.at(-1)).toEqual(["pickFolder", "Selecionar pasta telemetry (iRacing)"]);
  });
});

describe("save", () => {
  let errors: unknown[][];
  beforeEach(() => {
    errors = [];
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args));
  });
  afterEach(() => vi.restoreAllMocks());

  async function loaded(answers: Parameters<typeof fakeCalls>[0] = {}) {
    const f = fakeCalls(answers);
    const c = new SettingsController(f.calls);
    await c.enter();
    await settle();
    f.log.length = 0;
    return { f, c };
  }

  it("sends the whole form as loaded and edited, applies the live coach, checks it again, then goes home after 2 s", async () => {
    const { f, c } = await loaded({ getSettings: () => ({ ...stored, api_base_url: "  https://x.test//  ", ui_locale: "it" }) });
    c.edit({ show_notifications: false });
    c.typeFolder("iracing", "");
    await c.save();
    expect(f.names()).toEqual(["saveSettings", "liveApplySettings", "liveAvailable", "liveStatus"]);
    expect(f.log[0][1]).toEqual({
      ...stored,
      api_base_url: "  https://x.test//  ",
      ui_locale: "it",
      show_notifications: false,
      iracing_watch_path: null,
    });
    expect(c.current()).toMatchObject({ saved: true, saving: false });
    expect(f.timers.map((t) => t.ms)).toEqual([RETURN_HOME_MS]);
    f.timers[0].run();
    expect(f.log.at(-1)).toEqual(["goHome"]);
    expect(errors).toEqual([]);
  });

  it("a refused save shows its text and stops: no live coach, no Salvo!, no return", async () => {
    const { f, c } = await loaded({ saveSettings: reject("URL da API não pode estar vazia") });
    c.edit({ api_base_url: "   " });
    await c.save();
    expect(f.names()).toEqual(["saveSettings", "alert"]);
    expect(f.log[1]).toEqual(["alert", "URL da API não pode estar vazia"]);
    expect(c.current()).toMatchObject({ saved: false, saving: false, form: { api_base_url: "   " } });
    expect(f.timers).toEqual([]);
  });

  it("a refused live-coach apply is logged and shown, skips the check, and the save still counts", async () => {
    const { f, c } = await loaded({ liveApplySettings: reject("Active AMS2 nas definições para usar o live coach.") });
    await c.save();
    expect(f.names()).toEqual(["saveSettings", "liveApplySettings", "alert"]);
    expect(f.log[2]).toEqual(["alert", "Active AMS2 nas definições para usar o live coach."]);
    expect(errors).toEqual([["live coach apply:", "Active AMS2 nas definições para usar o live coach."]]);
    expect(c.current()).toMatchObject({ saved: true, saving: false });
    expect(f.timers.map((t) => t.ms)).toEqual([RETURN_HOME_MS]);
  });

  it("is saving while the save runs; a second save starts a second timer", async () => {
    const answer = deferred<unknown>();
    const { f, c } = await loaded({ saveSettings: () => answer.promise });
    const first = c.save();
    expect(c.current().saving).toBe(true);
    answer.resolve(null);
    await first;
    f.calls.saveSettings = () => Promise.resolve(null);
    await c.save();
    expect(f.timers.map((t) => t.ms)).toEqual([RETURN_HOME_MS, RETURN_HOME_MS]);
    f.timers.forEach((t) => t.run());
    expect(f.names().filter((n) => n === "goHome")).toHaveLength(2);
  });
});
