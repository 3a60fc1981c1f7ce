import { act } from "react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installShellBehaviours } from "../bridge";
import { ScriptedCore } from "../bridge/testing/scriptedCore";
import { LocaleProvider } from "../i18n";
import { useSyncStore } from "../stores/syncStore";
import { rootPerTest } from "../testing/rootPerTest";
import { DashboardPage } from "./DashboardPage";

// The dashboard in window `main` against a scripted core, on a fake clock, with the page's
// visibility switched as the window's hide to the tray and its showing again switch it.
const core = new ScriptedCore();
beforeAll(() => {
  core.install("main");
  installShellBehaviours(document);
});

const view = rootPerTest();
let visibility: DocumentVisibilityState;
const initial = useSyncStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2026, 11, 16, 12, 0, 0) });
  localStorage.setItem("velmora_locale", "pt");
  useSyncStore.setState(initial, true);
  core.reset();
  core.on("cmd_get_sync_status", () => ({ is_connected: true, simulators: [], pending_uploads: 1, queued_uploads: 0 }));
  core.on("cmd_get_upload_history", () => []);
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

/** Moves the fake clock, letting each refresh's answers reach the store on the way. */
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}

async function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
  await settle();
}

async function renderDashboard(route = "/") {
  act(() =>
    view.render(
      <LocaleProvider>
        <MemoryRouter initialEntries={[route]}>
          <Routes>
            <Route path="/" element={<DashboardPage />} />
            <Route path="/settings" element={<p>settings</p>} />
          </Routes>
        </MemoryRouter>
      </LocaleProvider>,
    ),
  );
  await settle();
}

/** Automatic refreshes started so far: each calls the retry command first. */
const refreshes = () => core.commands().filter((c) => c === "cmd_retry_failed_uploads").length;
const statusReads = () => core.commands().filter((c) => c === "cmd_get_sync_status").length;
const syncListeners = () => core.listenedEvents().filter((e) => e.startsWith("sync:"));
const bundle = { session_name: "daytona_2026", sim_id: "iracing" };

function uploadEvents(n: number) {
  for (let i = 0; i < n; i++) {
    core.emit("sync:upload_queued", { ...bundle, session_name: `s${i}` });
    core.emit("sync:upload_started", { ...bundle, session_name: `s${i}` });
    core.emit("sync:status_changed", {});
    core.emit("sync:upload_completed", { bundle: { ...bundle, session_name: `s${i}` } });
  }
}

describe("DashboardPage refreshes", () => {
  it("shown: one at once, every 3 s (twice at 30 s), and for the events that ask one at once and one after it", async () => {
    await renderDashboard();
    expect(refreshes()).toBe(1);
    expect(syncListeners()).toHaveLength(9);
    await advance(30_000);
    expect(refreshes()).toBe(1 + 10 + 1);
    // Six asks in a row: the first starts one, the five that come while it runs one more after it.
    uploadEvents(2);
    await settle();
    expect(refreshes()).toBe(12 + 2);
    // Asks one at a time, each after the last one's refresh ended: one each.
    for (let i = 0; i < 3; i++) {
      core.emit("sync:status_changed", {});
      await settle();
    }
    expect(refreshes()).toBe(14 + 3);
  });

  it("hidden: events still reach the feed, their refreshes and the ticks are held to one a minute", async () => {
    await renderDashboard();
    await advance(4000); // at once and at 3 s
    await setVisibility("hidden");
    expect(refreshes()).toBe(2);

    uploadEvents(5);
    await settle();
    await advance(55_000);
    uploadEvents(5);
    await settle();
    expect(refreshes()).toBe(2);
    // The events were recorded all the same.
    const state = useSyncStore.getState();
    expect(state.liveFeed.length).toBe(12);
    expect(state.liveFeed[0].message).toBe("Upload concluído: s4");
    expect(state.totalUploadedSession).toBe(10);

    await advance(4000); // the minute since the refresh at 3 s
    expect(refreshes()).toBe(3);
    // The refresh wrote the core's count over the events' own.
    expect(useSyncStore.getState().pendingUploads).toBe(1);
    // Over ten hidden minutes: one a minute, each with one status read.
    await advance(10 * 60_000);
    expect(refreshes()).toBe(13);
    expect(statusReads()).toBe(13);
  });

  it("shown again: a refresh at once and the 3 s rate after it", async () => {
    await renderDashboard();
    await setVisibility("hidden");
    await advance(90_000);
    expect(refreshes()).toBe(2); // at once, and at the minute
    await setVisibility("visible");
    expect(refreshes()).toBe(3);
    await advance(9000);
    expect(refreshes()).toBe(6);
  });

  it("a dashboard first shown in a hidden window refreshes at once, then once a minute", async () => {
    visibility = "hidden";
    await renderDashboard();
    expect(refreshes()).toBe(1);
    uploadEvents(3);
    await advance(60_000);
    expect(refreshes()).toBe(2);
  });

  it("left for another route: no timer, event or visibility change refreshes any more", async () => {
    await renderDashboard();
    act(() => view.render(<p>other</p>));
    await settle();
    expect(syncListeners()).toEqual([]);
    await setVisibility("hidden");
    await setVisibility("visible");
    await advance(120_000);
    expect(refreshes()).toBe(1);
  });
});
