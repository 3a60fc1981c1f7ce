import { describe, expect, it } from "vitest";
import { folderTail, historyStatusKey, setupNeeds, simBadgeText, simStatusView } from "./model";

describe("simStatusView", () => {
  it.each([
    ["active", "/f", { label: "sim.status.active", detail: { key: "sim.status.activeDetail" }, dot: "active", tone: "green" }],
    ["idle", "/home/u/telemetry", { label: "sim.status.waiting", detail: { key: "sim.status.waitingDetail" }, dot: "idle", tone: "yellow" }],
    ["idle", "  ", { label: "sim.status.noFolder", detail: { key: "sim.status.noFolderDetail" }, dot: "disabled", tone: "amber" }],
    ["idle", null, { label: "sim.status.noFolder", detail: { key: "sim.status.noFolderDetail" }, dot: "disabled", tone: "amber" }],
    ["disabled", "/f", { label: "sim.status.disabled", detail: { key: "sim.status.disabledDetail" }, dot: "disabled", tone: "slate" }],
    [{ error: "<b>Pasta sumiu</b>" }, "/f", { label: "sim.status.error", detail: { text: "<b>Pasta sumiu</b>" }, dot: "error", tone: "red" }],
    ["coming_soon", "/f", { label: "—", detail: null, dot: "disabled", tone: "slate" }],
    [{ error: 3 }, "/f", { label: "—", detail: null, dot: "disabled", tone: "slate" }],
    [null, null, { label: "—", detail: null, dot: "disabled", tone: "slate" }],
  ])("%j with folder %j", (status, path, view) => expect(simStatusView(status, path)).toEqual(view));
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
