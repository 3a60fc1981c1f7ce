// A real desktop session for a node test: desktop.sh beside this file (which says what each desktop
// is and how it is driven) started in a folder of its own.
//
//   const desktop = await startDesktop("kde");            // x11 | gnome | kde | sway; { bare, tray, keyring, home }
//   t.after(() => desktop.stop());                        // (also stopped when the test process exits)
//   const gamePid = await desktop.startGame(log, { windowed: false, colour: "cc2222" });
//   await desktop.waitWindow("^Game$", { focused: true, fullscreen: true });
//   await desktop.keys("k", "Alt_L+Tab"); await desktop.click(100, 100); await desktop.drag(10, 10, 200, 200);
//   const [r, g, b] = await desktop.pixelAt(10, 10);      // of a fresh screenshot; desktop.shot(file),
//   await desktop.pixels(file, [[0, 0], [24, 24]])        // and several of one PNG at once
//   const windows = await desktop.windows();             // [{title, focused, fullscreen, x, y, ...}]
//   startProgram({ home, desktop })                       // harness.mjs: the program inside it
//
// Environment: KV_DESKTOP_TOOLS (set by CMake) names the folder of desktop.sh's built helpers.
import { execFile, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

export const DESKTOP_SH = join(dirname(fileURLToPath(import.meta.url)), "desktop.sh");
// A session's start waits for its compositor, its XWayland and its tray host on a busy machine.
const SCRIPT_TIMEOUT = 180_000;

const run = promisify(execFile);
async function call(args) {
  try {
    const { stdout } = await run(DESKTOP_SH, args, { timeout: SCRIPT_TIMEOUT, maxBuffer: 16 * 1024 * 1024 });
    return stdout;
  } catch (e) {
    throw new Error(`desktop.sh ${args.join(" ")} failed: ${e.stderr || e.message}`);
  }
}

// The sessions started and not yet stopped: a test process that ends stops them too.
const started = new Set();
process.on("exit", () => {
  for (const dir of started) {
    try {
      execFileSync(DESKTOP_SH, ["stop", dir], { stdio: "ignore", timeout: 60_000 });
      rmSync(dir, { recursive: true, force: true });
    } catch {
      // as much as can be done on the way out
    }
  }
});

/** Starts a session of `desktop` (x11, gnome, kde, sway); see desktop.sh for the options. */
export async function startDesktop(desktop, { bare = false, tray = false, keyring = "unlocked", home = null } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "kv-desktop-"));
  const args = ["start", desktop, dir, "--keyring", keyring];
  if (bare) args.push("--bare");
  if (tray) args.push("--tray");
  if (home) args.push("--home", home);
  started.add(dir);
  try {
    await call(args);
  } catch (e) {
    await call(["stop", dir]).catch(() => undefined);
    started.delete(dir);
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  const lines = (text) => text.split("\n").filter(Boolean);
  return {
    desktop,
    dir,
    wayland: desktop !== "x11",
    /** The client environment as an object (DISPLAY, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, ...). */
    async env() {
      return Object.fromEntries(lines(await call(["env", dir])).map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
    },
    /** The command line that runs `command` (an array) inside the session, as its client. */
    runCommand: (command) => [DESKTOP_SH, "run", dir, ...command],
    /** Runs `command` inside the session; answers its standard output. */
    run: (command) => call(["run", dir, ...command]),
    /** The user the clients run as; own() hands `path` to it where that is another user (sway). */
    user: async () => (await call(["user", dir])).trim(),
    own: (path) => call(["own", dir, path]),
    shot: (file) => call(["shot", dir, file]),
    /** [r, g, b] of pixel (x, y) of a PNG. */
    pixel: async (file, x, y) => (await call(["pixel", file, String(x), String(y)])).trim().split(" ").map(Number),
    /** [[r, g, b], ...] of several pixels of a PNG: points are [x, y]. */
    pixels: async (file, points) =>
      lines(await call(["pixel", file, ...points.flat().map(String)])).map((l) => l.split(" ").map(Number)),
    /** [r, g, b] of pixel (x, y) of a fresh screenshot. */
    async pixelAt(x, y) {
      const file = join(dir, "pixel.png");
      await this.shot(file);
      return this.pixel(file, x, y);
    },
    /** One object per window: title, app, client, pid, focused, fullscreen, above, x, y, width,
     * height, skip_taskbar, in_switcher, decorated (null where the desktop does not tell). */
    windows: async () => lines(await call(["windows", dir])).map((l) => JSON.parse(l)),
    /** The first window whose title matches `title` (a regular expression's source) and is as wanted. */
    waitWindow: async (title, { focused = false, fullscreen = false } = {}) =>
      JSON.parse(
        lines(await call(["wait-window", dir, title, ...(focused ? ["focused"] : []), ...(fullscreen ? ["fullscreen"] : [])]))[0],
      ),
    activate: (title) => call(["activate", dir, title]),
    /** Keys to the focused window: keysym names ("a", "Tab", "Return") or chords ("Alt_L+Tab"). */
    keys: (...keys) => call(["key", dir, ...keys]),
    click: (x, y, button = 1) => call(["click", dir, String(x), String(y), String(button)]),
    drag: (x1, y1, x2, y2) => call(["drag", dir, ...[x1, y1, x2, y2].map(String)]),
    /** The stand-in game (its window listed); answers its PID; its log at `log`. */
    async startGame(log, { windowed = false, colour = "cc2222", title = "Game" } = {}) {
      return Number((await call(["game", dir, log, "--color", colour, "--title", title, ...(windowed ? ["--windowed"] : [])])).trim());
    },
    async stop() {
      if (!started.has(dir)) return;
      await call(["stop", dir]);
      started.delete(dir);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
