import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ScriptedCore, deferred } from "../bridge/testing/scriptedCore";
import { FEED_LIMIT, pushActivity, type ActivityEntry } from "./activity";
import { setCurrentLocale } from "../i18n/translate";
import { createSyncStore, type SyncState } from "./syncStore";

const core = new ScriptedCore();
beforeAll(() => core.install("main"));
beforeEach(() => {
  core.reset();
  setCurrentLocale("pt");
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const acc = {
  id: "acc",
  name: "Assetto Corsa Competizione",
  short_name: "ACC",
  status: "active",
  watch_path: "/home/u/MoTeC",
  files_uploaded_session: 2,
  last_upload_at: null,
  color: "#00D4FF",
};
const row = { sim_id: "acc", session_name: "s1", status: "completed", attempts: 1, failure_reason: null, created_at: "2026-03-10 13:55:00" };
const status = (extra: Record<string, unknown> = {}) => ({
  is_connected: true,
  simulators: [acc],
  pending_uploads: 0,
  queued_uploads: 0,
  upload_in_progress: null,
  last_error: null,
  total_uploaded_session: 0,
  storage_quota_exhausted: false,
  ...extra,
});

/** Ends a manual refresh: its answers are in, its 350 ms run out on the fake clock. */
async function finish(refresh: Promise<void>) {
  await vi.advanceTimersByTimeAsync(350);
  await refresh;
}

/** Lets every settled answer reach the store. */
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

const longError = "E".repeat(50) + "ção" + "x".repeat(47); // 100 characters
const store = () => createSyncStore();
type Store = ReturnType<typeof createSyncStore>;
const pick = (s: Store, keys: (keyof SyncState)[]) => Object.fromEntries(keys.map((k) => [k, s.getState()[k]]));

describe("SyncStore refresh", () => {
  it("automatic: retry first, then both reads at once; writes the answers; clears a manual line", async () => {
    const s = store();
    s.setState({ refreshFeedback: "Atualizado às 10:00:00", refreshFeedbackKind: "success" });
    const retry = deferred();
    const reads = { status: deferred(), history: deferred() };
    core
      .on("cmd_retry_failed_uploads", () => retry.promise)
      .on("cmd_get_sync_status", () => reads.status.promise)
      .on("cmd_get_upload_history", () => reads.history.promise);
    const running = s.getState().refresh();
    expect(pick(s, ["isRefreshing", "refreshFeedback", "refreshFeedbackKind"])).toEqual({
      isRefreshing: true,
      refreshFeedback: null,
      refreshFeedbackKind: "info",
    });
    await settle();
    expect(core.commands()).toEqual(["cmd_retry_failed_uploads"]);
    retry.resolve(3);
    await settle();
    expect(core.commands()).toEqual(["cmd_retry_failed_uploads", "cmd_get_sync_status", "cmd_get_upload_history"]);
    reads.history.resolve([row]);
    reads.status.resolve(status({ pending_uploads: 2, queued_uploads: 1, total_uploaded_session: 4, storage_quota_exhausted: true }));
    await running;
    expect(pick(s, ["isConnected", "simulators", "pendingUploads", "queuedUploads", "totalUploadedSession", "uploadHistory", "storageQuotaExhausted", "isRefreshing", "refreshFeedback"])).toEqual({
      isConnected: true,
      simulators: [acc],
      pendingUploads: 2,
      queuedUploads: 1,
      totalUploadedSession: 4,
      uploadHistory: [row],
      storageQuotaExhausted: true,
      isRefreshing: false,
      refreshFeedback: null,
    });
  });

  it("a failed retry is ignored; true is a forced scan without feedback texts", async () => {
    const s = store();
    core.on("cmd_retry_failed_uploads", () => Promise.reject("no queue")).on("cmd_get_sync_status", () => status());
    await s.getState().refresh();
    expect(s.getState().isConnected).toBe(true);
    core.reset();
    core.on("cmd_force_sync", () => "Sync triggered — 2 arquivo(s) encontrado(s)").on("cmd_get_sync_status", () => status());
    await s.getState().refresh(true);
    expect(core.commands()).toEqual(["cmd_force_sync", "cmd_get_sync_status", "cmd_get_upload_history"]);
    expect(s.getState().refreshFeedback).toBeNull();
  });

  // Manual refreshes: the line while running and after, by the force flag, the force answer and
  // the status's last error.
  const manual: {
    name: string;
    forceScan: boolean;
    force?: () => unknown;
    lastError?: string;
    running: string;
    after: RegExp | string;
    kind: string;
  }[] = [
    { name: "refresh", forceScan: false, running: "Atualizando…", after: /^Atualizado às \d\d:\d\d:\d\d$/, kind: "success" },
    { name: "refresh with a last error: its first 60 characters", forceScan: false, lastError: longError, running: "Atualizando…", after: `Falha ao atualizar — ${"E".repeat(50)}çãoxxxxxxx`, kind: "error" },
    { name: "force sync answered", forceScan: true, force: () => "Sync triggered — 3 arquivo(s) encontrado(s)", running: "Sync triggered — 3 arquivo(s) encontrado(s)", after: "Sync triggered — 3 arquivo(s) encontrado(s)", kind: "success" },
    { name: "force sync answered, with a last error", forceScan: true, force: () => "Sync triggered — 0 arquivo(s) encontrado(s)", lastError: "boom", running: "Sync triggered — 0 arquivo(s) encontrado(s)", after: "Sync triggered — 0 arquivo(s) encontrado(s)", kind: "error" },
    { name: "force sync rejected", forceScan: true, force: () => Promise.reject("not ready"), running: "Forçando sincronização…", after: /^Sincronização concluída às \d\d:\d\d:\d\d$/, kind: "success" },
    { name: "force sync answering an empty text", forceScan: true, force: () => "", running: "Forçando sincronização…", after: /^Sincronização concluída às \d\d:\d\d:\d\d$/, kind: "success" },
  ];
  it.each(manual)("manual $name", async ({ forceScan, force, lastError, running, after, kind }) => {
    const s = store();
    const reads = deferred();
    if (force) core.on("cmd_force_sync", force);
    core.on("cmd_get_sync_status", () => reads.promise.then(() => status({ last_error: lastError ?? null })));
    const done = s.getState().refresh({ forceScan, manual: true });
    await settle();
    expect(pick(s, ["isRefreshing", "refreshFeedback"])).toEqual({ isRefreshing: true, refreshFeedback: running });
    reads.resolve(undefined);
    await finish(done);
    const { refreshFeedback, refreshFeedbackKind, lastError: stored } = s.getState();
    if (typeof after === "string") expect(refreshFeedback).toBe(after);
    else expect(refreshFeedback).toMatch(after);
    expect(refreshFeedbackKind).toBe(kind);
    expect(stored).toBe(lastError ?? null);
  });

  it("a force sync's line is written against the line of that moment", async () => {
    const s = store();
    const reads = deferred();
    core.on("cmd_force_sync", () => "Sync triggered — 1 arquivo(s) encontrado(s)");
    core.on("cmd_get_sync_status", () => reads.promise.then(() => status()));
    const forced = s.getState().refresh({ forceScan: true, manual: true });
    await settle();
    // An automatic refresh in between empties the line: the forced one ends with its time.
    const auto = s.getState().refresh();
    reads.resolve(undefined);
    await finish(Promise.all([forced, auto]).then(() => undefined));
    expect(s.getState().refreshFeedback).toMatch(/^Sincronização concluída às /);
  });

  it("failed reads keep every value; a manual refresh says so, an automatic one says nothing", async () => {
    const s = store();
    core.on("cmd_get_sync_status", () => status({ pending_uploads: 5, upload_in_progress: "s9" })).on("cmd_get_upload_history", () => [row]);
    await s.getState().refresh();
    const before = s.getState();
    core.on("cmd_get_upload_history", () => Promise.reject("Database error"));
    await s.getState().refresh();
    expect(s.getState()).toEqual(before);
    await finish(s.getState().refresh({ manual: true }));
    expect(pick(s, ["pendingUploads", "uploadHistory", "lastActivity", "refreshFeedback", "refreshFeedbackKind", "isRefreshing"])).toEqual({
      pendingUploads: 5,
      uploadHistory: [row],
      lastActivity: "Enviando: s9…",
      refreshFeedback: "Não foi possível atualizar — verifique a conexão com a API.",
      refreshFeedbackKind: "error",
      isRefreshing: false,
    });
  });

  it("a manual refresh stays busy for 350 ms; an automatic one ends with its calls", async () => {
    const s = store();
    core.on("cmd_get_sync_status", () => new Promise((done) => setTimeout(() => done(status()), 100)));
    const manual = s.getState().refresh({ manual: true });
    await vi.advanceTimersByTimeAsync(100);
    expect(s.getState().refreshFeedback).toMatch(/^Atualizado às/);
    await vi.advanceTimersByTimeAsync(249);
    expect(s.getState().isRefreshing).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await manual;
    expect(s.getState().isRefreshing).toBe(false);

    const auto = s.getState().refresh();
    await vi.advanceTimersByTimeAsync(100);
    await auto;
    expect(s.getState().isRefreshing).toBe(false);
  });

  const activity: { name: string; status: Record<string, unknown>; before: string | null; after: string | null; kind: string }[] = [
    { name: "an upload under way", status: { upload_in_progress: "s2", pending_uploads: 3, last_error: "x" }, before: null, after: "Enviando: s2…", kind: "progress" },
    { name: "all done with uploads", status: { total_uploaded_session: 3 }, before: null, after: "Sincronização concluída — 3 enviado(s)", kind: "success" },
    { name: "all done without uploads: stays", status: {}, before: "Detectado: a", after: "Detectado: a", kind: "info" },
    { name: "nothing after start: stays null", status: {}, before: null, after: null, kind: "info" },
    { name: "a last error: its first 80 characters", status: { last_error: longError }, before: null, after: `Falha ao atualizar — ${Array.from(longError).slice(0, 80).join("")}`, kind: "error" },
    { name: "pending without error: stays", status: { pending_uploads: 1, total_uploaded_session: 9 }, before: "Detectado: a", after: "Detectado: a", kind: "info" },
  ];
  it.each(activity)("last activity: $name", async ({ status: extra, before, after, kind }) => {
    const s = store();
    s.setState({ lastActivity: before, lastActivityKind: "info" });
    core.on("cmd_get_sync_status", () => status(extra));
    await s.getState().refresh();
    expect(pick(s, ["lastActivity", "lastActivityKind"])).toEqual({ lastActivity: after, lastActivityKind: kind });
  });

  it("overlapping refreshes: the first to end clears isRefreshing", async () => {
    const s = store();
    const slow = deferred();
    let n = 0;
    core.on("cmd_get_sync_status", () => (n++ === 0 ? slow.promise : status()));
    const first = s.getState().refresh();
    await settle();
    await s.getState().refresh();
    expect(s.getState().isRefreshing).toBe(false);
    slow.resolve(status({ pending_uploads: 7 }));
    await first;
    // The values of a refresh are the ones it read.
    expect(s.getState().pendingUploads).toBe(7);
  });
});

const bundle = { sim_id: "iracing", session_name: "daytona_2026", primary_file: "/t/daytona_2026.ibt", secondary_file: null, detected_at: "2026-03-10T13:55:00Z" };

describe("SyncStore listeners", () => {
  it("registers the nine sync events for every window and removes all nine", async () => {
    const s = store();
    const remove = await s.getState().startListening();
    expect(core.listenedEvents()).toEqual([
      "sync:new_file_detected",
      "sync:upload_queued",
      "sync:upload_started",
      "sync:upload_progress",
      "sync:upload_completed",
      "sync:upload_failed",
      "sync:storage_quota_exhausted",
      "sync:status_changed",
      "sync:batch_completed",
    ]);
    expect(core.posted.every((p) => (p.args.target as { kind: string }).kind === "Any")).toBe(true);
    await remove();
    expect(core.listenedEvents()).toEqual([]);
    expect(core.posted.filter((p) => p.cmd === "plugin:event|unlisten")).toHaveLength(9);
    core.emit("sync:new_file_detected", bundle);
    expect(s.getState().liveFeed).toEqual([]);
  });

  it("one registration failing: the others are removed and the start fails", async () => {
    const s = store();
    core.on("plugin:event|listen", (args) => (args.event === "sync:upload_failed" ? Promise.reject("Command plugin:event|listen not allowed by ACL") : null));
    await expect(s.getState().startListening()).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(core.listenedEvents()).toEqual([]);
  });

  type Row = {
    event: string;
    payload: unknown;
    state?: Partial<SyncState>;
    change: Partial<SyncState>;
    entry: Omit<ActivityEntry, "id" | "at"> | null;
    refresh: boolean;
  };
  const full = "Erro 507: ARMAZENAMENTO do Workspace CHEIO";
  const storageText = "Capacidade de upload esgotada — exclua sessões antigas no site ou faça upgrade de plano.";
  const rows: [string, Row][] = [
    ["detected: the bundle at the top level", { event: "sync:new_file_detected", payload: bundle, change: { lastActivity: "Detectado: daytona_2026", lastActivityKind: "info" }, entry: { kind: "info", message: "Arquivo detectado: daytona_2026", sim_id: "iracing" }, refresh: false }],
    ["queued", { event: "sync:upload_queued", payload: { session_name: "s1", sim_id: "acc" }, change: { lastActivity: "Na fila: s1", lastActivityKind: "info" }, entry: { kind: "info", message: "Na fila de upload: s1", sim_id: "acc" }, refresh: true }],
    ["queued without a name: nothing", { event: "sync:upload_queued", payload: { session_name: "", sim_id: "acc" }, change: {}, entry: null, refresh: false }],
    ["started: the bundle at the top level", { event: "sync:upload_started", payload: bundle, change: { uploadInProgress: "daytona_2026", lastActivity: "Enviando: daytona_2026…", lastActivityKind: "progress" }, entry: { kind: "progress", message: "Upload iniciado: daytona_2026", sim_id: "iracing" }, refresh: false }],
    ["progress: the core's own text", { event: "sync:upload_progress", payload: { session_name: "s2", message: "Processando telemetria no servidor…" }, state: { uploadInProgress: "s1" }, change: { uploadInProgress: "s2", lastActivity: "Processando telemetria no servidor…", lastActivityKind: "progress" }, entry: null, refresh: false }],
    ["progress without a name keeps the upload", { event: "sync:upload_progress", payload: { message: "Aguardando processamento" }, state: { uploadInProgress: "s1" }, change: { uploadInProgress: "s1", lastActivity: "Aguardando processamento" }, entry: null, refresh: false }],
    ["progress with an empty message: nothing", { event: "sync:upload_progress", payload: { session_name: "s2", message: "" }, state: { uploadInProgress: "s1" }, change: { uploadInProgress: "s1", lastActivity: null }, entry: null, refresh: false }],
    ["completed: the bundle under bundle", { event: "sync:upload_completed", payload: { bundle, response: { status: "ok" } }, state: { uploadInProgress: "daytona_2026", totalUploadedSession: 2 }, change: { uploadInProgress: null, totalUploadedSession: 3, lastActivity: "Enviado: daytona_2026", lastActivityKind: "success" }, entry: { kind: "success", message: "Upload concluído: daytona_2026", sim_id: "iracing" }, refresh: true }],
    ["completed without a usable bundle", { event: "sync:upload_completed", payload: { bundle: { session_name: "x" } }, state: { totalUploadedSession: 0 }, change: { totalUploadedSession: 1, lastActivity: "Enviado: sessão" }, entry: { kind: "success", message: "Upload concluído: sessão" }, refresh: true }],
    ["failed", { event: "sync:upload_failed", payload: { bundle, error: "Upload iRacing espera apenas um arquivo .ibt", permanent: true }, state: { uploadInProgress: "daytona_2026" }, change: { uploadInProgress: null, storageQuotaExhausted: false, lastActivity: "Falha: daytona_2026", lastActivityKind: "error" }, entry: { kind: "error", message: "Falha em daytona_2026: Upload iRacing espera apenas um arquivo .ibt", sim_id: "iracing" }, refresh: true }],
    ["failed without error", { event: "sync:upload_failed", payload: { bundle }, change: { lastActivity: "Falha: daytona_2026" }, entry: { kind: "error", message: "Falha em daytona_2026: Erro desconhecido", sim_id: "iracing" }, refresh: true }],
    ["failed: storage full", { event: "sync:upload_failed", payload: { bundle, error: full, permanent: false }, change: { storageQuotaExhausted: true, lastActivity: storageText, lastActivityKind: "error" }, entry: { kind: "error", message: storageText, sim_id: "iracing" }, refresh: true }],
    ["failed: the flag stays once set", { event: "sync:upload_failed", payload: { bundle, error: "boom" }, state: { storageQuotaExhausted: true }, change: { storageQuotaExhausted: true }, entry: { kind: "error", message: "Falha em daytona_2026: boom", sim_id: "iracing" }, refresh: true }],
    ["storage full", { event: "sync:storage_quota_exhausted", payload: { exhausted: true }, change: { storageQuotaExhausted: true, lastActivity: storageText, lastActivityKind: "error" }, entry: { kind: "error", message: storageText }, refresh: false }],
    ["storage no longer full", { event: "sync:storage_quota_exhausted", payload: { exhausted: false }, state: { storageQuotaExhausted: true }, change: { storageQuotaExhausted: false, lastActivity: null }, entry: null, refresh: false }],
    ["storage flag not exactly true", { event: "sync:storage_quota_exhausted", payload: { exhausted: "true" }, state: { storageQuotaExhausted: true }, change: { storageQuotaExhausted: false }, entry: null, refresh: false }],
    ["status changed: a refresh only", { event: "sync:status_changed", payload: { pending_uploads: 9 }, change: { pendingUploads: 0, lastActivity: null }, entry: null, refresh: true }],
    ["batch completed", { event: "sync:batch_completed", payload: { total_uploaded_session: 5 }, state: { uploadInProgress: "s", totalUploadedSession: 2 }, change: { uploadInProgress: null, totalUploadedSession: 5, lastActivity: "Sincronização concluída — 5 enviado(s)", lastActivityKind: "success" }, entry: { kind: "success", message: "Sincronização concluída — 5 arquivo(s) enviado(s)" }, refresh: false }],
    ["batch completed without a count", { event: "sync:batch_completed", payload: {}, state: { totalUploadedSession: 2 }, change: { totalUploadedSession: 2, lastActivity: "Sincronização concluída — 2 enviado(s)" }, entry: { kind: "success", message: "Sincronização concluída — 2 arquivo(s) enviado(s)" }, refresh: false }],
  ];
  it.each(rows)("%s", async (_name, { event, payload, state, change, entry, refresh }) => {
    const s = store();
    const remove = await s.getState().startListening();
    if (state) s.setState(state);
    core.posted.length = 0;
    // The refresh an event starts waits, so the event's own change is seen alone.
    const reads = deferred();
    core.on("cmd_get_sync_status", () => reads.promise);
    core.emit(event, payload);
    await settle();
    expect(pick(s, Object.keys(change) as (keyof SyncState)[])).toEqual(change);
    const feed = s.getState().liveFeed.map(({ kind, message, sim_id }) => (sim_id === undefined ? { kind, message } : { kind, message, sim_id }));
    expect(feed).toEqual(entry ? [entry] : []);
    expect(core.commands()).toEqual(refresh ? ["cmd_retry_failed_uploads", "cmd_get_sync_status", "cmd_get_upload_history"] : []);
    reads.resolve(status());
    await settle();
    await remove();
  });

  it("with a requestRefresh given, the events that ask for a refresh call it and start none", async () => {
    const s = store();
    const asked: string[] = [];
    const remove = await s.getState().startListening(() => asked.push("asked"));
    core.posted.length = 0;
    for (const [name, { event, payload, refresh }] of rows) {
      asked.length = 0;
      core.emit(event, payload);
      await settle();
      expect([name, asked.length]).toEqual([name, refresh ? 1 : 0]);
    }
    expect(core.commands()).toEqual([]);
    await remove();
  });

  it("events during a refresh and out of order are all kept", async () => {
    const s = store();
    await s.getState().startListening();
    const reads = deferred();
    core.on("cmd_get_sync_status", () => reads.promise);
    const refreshing = s.getState().refresh({ manual: true });
    await settle();
    // Completion before its start, then the start, all while the refresh waits for its reads.
    core.emit("sync:upload_completed", { bundle: { ...bundle, session_name: "b" } });
    core.emit("sync:upload_started", { ...bundle, session_name: "c" });
    core.emit("sync:new_file_detected", { ...bundle, session_name: "d" });
    reads.resolve(status({ total_uploaded_session: 1, pending_uploads: 1 }));
    await finish(refreshing);
    expect(s.getState().liveFeed.map((e) => e.message)).toEqual(["Arquivo detectado: d", "Upload iniciado: c", "Upload concluído: b"]);
    // The refresh wrote the counts it read, over the event's raised count; the last activity
    // stays the last event's, as the status has work pending.
    expect(pick(s, ["totalUploadedSession", "lastActivity"])).toEqual({ totalUploadedSession: 1, lastActivity: "Detectado: d" });
  });
});

it("entries keep the language they were made in", async () => {
  const s = store();
  await s.getState().startListening();
  core.emit("sync:new_file_detected", bundle);
  setCurrentLocale("en");
  core.emit("sync:upload_failed", { error: "boom" });
  expect(s.getState().liveFeed.map((e) => e.message)).toEqual(["Failed on session: boom", "Arquivo detectado: daytona_2026"]);
  expect(s.getState().lastActivity).toBe("Failed: session");
});

describe("pushActivity", () => {
  it("puts the newest first and keeps 12", () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 2, 10, 13, 55, 0, 123) });
    let feed: ActivityEntry[] = [];
    for (let i = 1; i <= 13; i++) feed = pushActivity(feed, "info", `m${i}`, i % 2 ? "acc" : undefined);
    expect(feed).toHaveLength(FEED_LIMIT);
    expect(feed[0].message).toBe("m13");
    expect(feed.at(-1)!.message).toBe("m2");
    expect(feed[0]).toMatchObject({ at: "2026-03-10T13:55:00.123Z", kind: "info", sim_id: "acc" });
    expect(feed[0].id).toMatch(/^1773150900123-[0-9a-z]{1,5}$/);
    expect("sim_id" in feed[1]).toBe(false);
  });
});
