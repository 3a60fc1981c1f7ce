import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { getCurrentWindow } from "../bridge";
import { FakeShell } from "../bridge/testing/fakeShell";
import { appGeometry, applyGeometry, geometryFor, loginGeometry } from "./WindowGeometry";

const shell = new FakeShell();
beforeAll(() => shell.install("main"));

let failing: string | null;
let maximized: boolean;
beforeEach(() => {
  shell.posted.length = 0;
  failing = null;
  maximized = false;
  shell.respond = (m) => {
    if (m.cmd === `plugin:window|${failing}`) return { ok: false, error: "no such window" };
    return { ok: true, value: m.cmd === "plugin:window|is_maximized" ? maximized : null };
  };
});

const steps = () =>
  shell.posted.map((p) => {
    const op = p.cmd.replace("plugin:window|", "");
    const size = (p.args.value as { Logical?: { width: number; height: number } } | undefined)?.Logical;
    return size ? `${op} ${size.width}x${size.height}` : op;
  });

describe("geometryFor", () => {
  it.each([
    ["/login", false, loginGeometry],
    ["/login", true, loginGeometry],
    ["/", false, loginGeometry],
    ["/settings", false, loginGeometry],
    ["/", true, appGeometry],
    ["/settings", true, appGeometry],
  ])("%s signed in %s", (path, signedIn, expected) => {
    expect(geometryFor(path, signedIn)).toBe(expected);
  });
});

describe("applyGeometry", () => {
  it.each([false, true])("maximized %s: each step after the one before, never restoring", async (state) => {
    maximized = state;
    await applyGeometry(getCurrentWindow(), appGeometry);
    expect(steps()).toEqual(["set_min_size 800x600", "set_size 900x650", "center"]);
    expect(shell.posted.every((p) => p.args.label === "main")).toBe(true);
  });

  it.each([
    ["set_min_size", ["set_min_size 480x680"]],
    ["set_size", ["set_min_size 480x680", "set_size 520x720"]],
    ["center", ["set_min_size 480x680", "set_size 520x720", "center"]],
  ])("a failing %s ends the run there, silently", async (step, expected) => {
    maximized = true;
    failing = step;
    await expect(applyGeometry(getCurrentWindow(), loginGeometry)).resolves.toBeUndefined();
    expect(steps()).toEqual(expected);
  });

  it("outside the shell it ends at once", async () => {
    await expect(applyGeometry(null, loginGeometry)).resolves.toBeUndefined();
    expect(shell.posted).toEqual([]);
  });
});
