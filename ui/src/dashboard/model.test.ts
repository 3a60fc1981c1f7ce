import { describe, expect, it } from "vitest";
import { folderTail, historyStatusKey, setupNeeds, showsFolder, simBadgeText, simStatusView } from "./model";

describe("simStatusView", () => {
  it.each([
    ["active", { label: "sim.status.active", detail: { key: "sim.status.activeDetail" }, dot: "active", tone: "green" }],
    // Idle: no folder watched, whether or not one is set.
    ["idle", { label: "sim.status.noFolder", detail: { key: "sim.status.noFolderDetail" }, dot: "disabled", tone: "amber" }],
    ["disabled", { label: "sim.status.disabled", detail: { key: "sim.status.disabledDetail" }, dot: "disabled", tone: "slate" }],
    [{ error: "<b>Pasta sumiu</b>" }, { label: "sim.status.error", detail: { text: "<b>Pasta sumiu</b>" }, dot: "error", tone: "red" }],
    ["coming_soon", { label: "—", detail: null, dot: "disabled", tone: "slate" }],
    [{ error: 3 }, { label: "—", detail: null, dot: "disabled", tone: "slate" }],
    [null, { label: "—", detail: null, dot: "disabled", tone: "slate" }],
  ])("%j", (status, view) => expect(simStatusView(status)).toEqual(view));
  it.each([
    ["ams2", "sim.status.activeDetailShm"],
    ["acc", "sim.status.activeDetail"],
    ["iracing", "sim.status.activeDetail"],
  ])("active %s: %s", (simId, key) => expect(simStatusView("active", simId).detail).toEqual({ key }));
});

describe("showsFolder", () => {
  it.each([
    ["acc", "/home/u/MoTeC", true],
    ["iracing", "C:\\Users\\ana\\Documents\\iRacing\\telemetry", true],
    ["iracing", "  ", false],
    ["acc", null, false],
    // Read from shared memory: the program's data folder is nothing to show.
    ["ams2", "/home/u/.local/share/io.orvanta.client", false],
  ])("%s with %j: %s", (id, watch_path, shown) => expect(showsFolder({ id, watch_path })).toBe(shown));
});

describe("folderTail", () => {
  it.each([
    ["/home/u/.steam/steam/steamapps/compatdata/1/pfx/drive_c/users/steamuser/Documents/iRacing/telemetry", "iRacing/telemetry"],
    ["C:\\Users\\ana\\Documents\\Assetto Corsa Competizione\\MoTeC", "Assetto Corsa Competizione/MoTeC"],
    ["C:\\Users/ana\\Documents/MoTeC\\", "Documents/MoTeC"],
    ["/data", "data"],
  ])("%s -> %s", (path, tail) => expect(folderTail(path)).toBe(tail));
});

describe("setupNeeds", () => {
  it.each([
    [{ acc_enabled: true, acc_watch_path: " ", iracing_enabled: true, iracing_watch_path: "/ir" }, { missingAcc: true, missingIr: false, needsSetup: true }],
    [{ acc_enabled: true, acc_watch_path: null, iracing_enabled: true, iracing_watch_path: "" }, { missingAcc: true, missingIr: true, needsSetup: true }],
    [{ acc_enabled: false, acc_watch_path: null, iracing_enabled: false, iracing_watch_path: null }, { missingAcc: false, missingIr: false, needsSetup: false }],
    [{ acc_enabled: true, acc_watch_path: "/acc", iracing_enabled: true, iracing_watch_path: "/ir" }, { missingAcc: false, missingIr: false, needsSetup: false }],
    [null, { missingAcc: false, missingIr: false, needsSetup: false }],
  ])("%j", (settings, needs) => expect(setupNeeds(settings)).toEqual(needs));
});

it("badges and history words", () => {
  expect([simBadgeText({ id: "acc", short_name: "x" }), simBadgeText({ id: "iracing", short_name: "x" }), simBadgeText({ id: "ams2", short_name: "AMS2" })]).toEqual(["ACC", "iR", "AMS2"]);
  expect(["completed", "pending", "failed", "unavailable", "other"].map(historyStatusKey)).toEqual([
    "history.completed",
    "history.pending",
    "history.failed",
    "history.failed",
    "history.failed",
  ]);
});
