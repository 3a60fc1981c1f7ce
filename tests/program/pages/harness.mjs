// The real program driven through its real pages: each start runs the test build of the program
// on a bare X display and a session bus of its own (tests/support/desktop/desktop.sh with x11
// --bare) with an unlocked Secret Service, or inside a desktop session the test started
// (desktop.mjs: its display, bus and keyring), in a private HOME and XDG tree, and WebKitWebDriver
// on a free port connected to the program's inspector server; the WebDriver session drives window
// `main`'s web view.
//
// Adding a case: a node:test file next to this one (see login_view.mjs), listed in CMakeLists.txt
// with kv_pages_test(). In a test:
//
//   const home = await makeHome();                       // private HOME/XDG, removed by stop()
//   const service = await startService([...answers]);   // optional: kv-fake-service on 127.0.0.1
//   await service.hold("POST", path); ...; await service.release("POST", path)  // answers that wait
//   { ..., once: true, gate: "a" } in the answers, then await service.releaseGate("a")  // one answer waits
//   home.writeSettings({ api_base_url: service.baseUrl }); home.writeAuth({ token, api_url, user });
//   const { service, home } = await signedInHome(user); // or both at once, signed in, providers off
//   const { service, home, start, requests } = await serviceHome(t, answers, { auth })  // ended after t
//   const program = await startProgram({ home, locale: "pt_BR.UTF-8" });
//   const desktop = await startDesktop("sway"); startProgram({ home, desktop })  // inside a desktop
//   t.after(() => program.stop());                       // and service.stop()
//   const page = program.page;
//   await page.waitFor(() => document.querySelector('[data-view="login"]') !== null);
//   await page.type("input[type=email]", "ana@example.com"); await page.click("button[type=submit]");
//   await signIn(page, "ana@example.com", "pw")         // the sign-in form, filled afresh and sent
//   const texts = await page.evaluate((sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent), "h1");
//   await program.waitForLog("Application setup complete");
//   service.requests()                                   // what the program sent, in order
//   await page.windows()                                 // the shell's windows: sizes, visible, uri
//   program.exited(), program.ending()                   // whether and how the program ended
//   program.signal("SIGTERM")                            // a signal to the program alone
//   program.signal("SIGSTOP", "WebKitNetworkProcess")    // or to another process of its run
//   startProgram({ home, trayHost: true }); await program.clickTray("Sair")  // its tray icon's menu
//   startProgram({ accessibility: true }) and then
//   await program.accessibleFields()                     // its text fields as AT-SPI clients read them
//   await program.accessibleControls()                   // every control, with its role and name
//   await program.xWindows()                             // the display's windows and their mean grey
//   await program.launchAgain()                          // a second launch on its display: "exit 0"
//   await program.launchAgain(["--quit"])                // with arguments (here: ask the first to quit)
//   startProgram({ home, keyring: false, bareBus: true })  // a bus where no Secret Service answers
//   startProgram({ home, keyring: false, secretServiceStandIn: file })  // one whose unlock prompt a caller
//                                                        // may withdraw (withdrawable_secret_service.py)
//
// page.evaluate runs a function (sync or async) in the page with JSON arguments and answers its
// JSON result (the function travels as its source: it sees the page's globals, never the test's);
// page.waitFor polls one until it answers something truthy, and until() does the same for a probe
// in the test (a file the program writes, a request the service received). Every wait
// has a deadline and fails with what it was waiting for; none stands in for a pause.
// Environment (set by CMake): KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION, KV_TRAY_HOST, KV_X_WINDOWS.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { constants, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync, writeSync, existsSync, openSync, closeSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";
import { promisify } from "node:util";
import { DESKTOP_SH } from "../../support/desktop/desktop.mjs";

export { startDesktop } from "../../support/desktop/desktop.mjs";

const PROGRAM = process.env.KV_PROGRAM;
const FAKE_SERVICE = process.env.KV_FAKE_SERVICE;
const KEYRING_SESSION = process.env.KV_KEYRING_SESSION;
const TRAY_HOST = process.env.KV_TRAY_HOST;
const X_WINDOWS = process.env.KV_X_WINDOWS;
// A display of its own for each start, or a desktop session's (desktop.sh says why not xvfb-run).
const HERE = dirname(fileURLToPath(import.meta.url));
// Debian's Python, which has the AT-SPI bindings (python3-gi, gir1.2-atspi-2.0).
const PYTHON = "/usr/bin/python3";
const ATSPI_READ = join(HERE, "atspi_read.py");
const BARE_SESSION = join(HERE, "..", "..", "support", "bare-session.conf");
const SECRET_SERVICE_STAND_IN = join(HERE, "..", "..", "support", "withdrawable_secret_service.py");

const START_TIMEOUT = 60_000;
const WAIT_TIMEOUT = 30_000;
const COMMAND_TIMEOUT = 60_000; // one WebDriver command

/** A port of 127.0.0.1 that nothing listens on right now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Thrown by a probe when waiting longer cannot help.
class GiveUp extends Error {}

// The ends of the logs of the program started last and of its WebDriver, for a wait that failed:
// what the program was doing then can be read from the test's output.
let latestLogs = null;
const latestLogTails = () => (latestLogs ? latestLogs() : "");

/** Polls `probe` (sync or async) until it answers something truthy; answers that. */
export async function until(what, timeout, probe) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      if (e instanceof GiveUp) throw e;
      last = e;
    }
    if (Date.now() > deadline)
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ""}${latestLogTails()}`);
    await delay(50);
  }
}

let counter = 0;

/** A private HOME and XDG tree; `writeSettings` and `writeAuth` lay the program's own files. */
export async function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "kv-pages-"));
  const home = join(root, "home");
  const dataHome = join(home, ".local", "share");
  const runtimeDir = join(root, "run");
  const appData = join(dataHome, "io.orvanta.client");
  mkdirSync(appData, { recursive: true });
  mkdirSync(runtimeDir, { mode: 0o700 });
  const write = (name, value) => writeFileSync(join(appData, name), JSON.stringify(value));
  return {
    root,
    home,
    dataHome,
    configHome: join(home, ".config"),
    cacheHome: join(home, ".cache"),
    runtimeDir,
    appData,
    gameShmName: `/kv-game-${process.pid}-pages-${++counter}`,
    /** settings.json: the defaults of a first start, with `overrides`. */
    writeSettings(overrides = {}) {
      write("settings.json", {
        settings: {
          api_base_url: "https://kerbvane.app",
          acc_enabled: true,
          acc_watch_path: null,
          iracing_enabled: true,
          iracing_watch_path: null,
          ams2_enabled: true,
          coach_mode: "off",
          ui_locale: "pt",
          start_on_boot: false,
          minimize_to_tray: false,
          show_notifications: true,
          ...overrides,
        },
      });
    },
    /** auth.json as an older program wrote it: a plain token (the program protects it when it saves). */
    writeAuth({ token, api_url, user }) {
      write("auth.json", { token, api_url, user });
    },
    /** One of the program's files as text, or null when it is not there. */
    readText(name) {
      const path = join(appData, name);
      return existsSync(path) ? readFileSync(path, "utf8") : null;
    },
    /** One of the program's JSON files, or null when it is not there. */
    readJson(name) {
      const text = this.readText(name);
      return text === null ? null : JSON.parse(text);
    },
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The environment of a run: this process's, without its display, bus, locale or page script; on
// X11 GTK's X11 backend (a Wayland desktop leaves GTK its own choice).
function runEnvironment(home, locale, extra, desktop = null) {
  const dropped = /^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|GDK_BACKEND|DBUS_SESSION_BUS_ADDRESS|KV_DESKTOP_SESSION|KV_TEST_SCRIPT|SPDLOG_LEVEL|LANGUAGE|LANG|LC_.*)$/;
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !dropped.test(k)));
  return {
    ...env,
    HOME: home.home,
    XDG_DATA_HOME: home.dataHome,
    XDG_CONFIG_HOME: home.configHome,
    XDG_CACHE_HOME: home.cacheHome,
    XDG_RUNTIME_DIR: home.runtimeDir,
    KV_TEST_AMS2_SHM_NAME: home.gameShmName,
    LANG: locale,
    NO_COLOR: "1",
    ...(desktop?.wayland ? {} : { GDK_BACKEND: "x11" }),
    NO_AT_BRIDGE: "1",
    ...extra,
  };
}

// The command line that starts `command` on a display of its own, or inside `desktop`.
const launchLine = (desktop, command) =>
  desktop ? desktop.runCommand(command) : [DESKTOP_SH, "with", "x11", "--bare", "--keyring", "none", "--", ...command];

// The process groups started and not yet ended; a test process that is stopped ends them too.
const running = new Set();
const killRunning = () => {
  for (const pid of running) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
};
process.on("exit", killRunning);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    killRunning();
    process.exit(128 + (signal === "SIGINT" ? 2 : signal === "SIGTERM" ? 15 : 1));
  });
}

// A child in a process group of its own, so that everything it starts ends with it.
function spawnGroup(command, args, env, logFile) {
  const fd = openSync(logFile, "a");
  const child = spawn(command, args, { env, detached: true, stdio: ["ignore", fd, fd] });
  closeSync(fd);
  running.add(child.pid);
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => {
      resolve({ code, signal });
    }),
  );
  return { child, exited };
}

async function endGroup({ child, exited }) {
  const signal = (s) => {
    try {
      process.kill(-child.pid, s);
    } catch {
      // already gone
    }
  };
  // The stop returns only once nothing of the group runs, so the next start never meets the last
  // one's instance lock, socket or keyring.
  const gone = async (timeout) => {
    const deadline = Date.now() + timeout;
    while (groupRuns(child.pid)) {
      if (Date.now() > deadline) return false;
      await delay(50);
    }
    return true;
  };
  const killed = async () => {
    signal("SIGKILL");
    if (!(await gone(WAIT_TIMEOUT))) throw new Error(`process group ${child.pid} still runs after SIGKILL`);
    running.delete(child.pid);
  };
  if (child.exitCode !== null || child.signalCode !== null) return killed();
  signal("SIGTERM");
  // The grace period's timer is let go of once the group has ended, so that it does not hold the
  // test process for its whole length.
  const grace = new AbortController();
  const ended = await Promise.race([
    exited.then(() => true),
    delay(5000, false, { signal: grace.signal }).catch(() => false),
  ]);
  grace.abort();
  if (!ended) signal("SIGKILL");
  await exited;
  // The leader (desktop.sh) may end before the program it started has finished its quit: the
  // rest of the group gets the same grace before the kill.
  await gone(5000);
  return killed();
}

// The processes of group `pgid` that still run (one that has ended but not been reaped holds
// nothing any more and does not count).
function groupMembers(pgid) {
  const members = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // pid (comm) state ppid pgrp ...: the command may hold spaces and parentheses.
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === pgid && state !== "Z" && state !== "X") members.push(Number(entry));
  }
  return members;
}

// The environment of the process of group `pgid` whose command is `command`; null when there is none.
function memberEnvironment(pgid, command) {
  for (const pid of groupMembers(pgid)) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] !== command) continue;
      const entries = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").filter(Boolean);
      return Object.fromEntries(entries.map((e) => [e.slice(0, e.indexOf("=")), e.slice(e.indexOf("=") + 1)]));
    } catch {
      // ended meanwhile
    }
  }
  return null;
}

const groupRuns = (pgid) => groupMembers(pgid).length > 0;

/**
 * The fake service (kv-fake-service) on 127.0.0.1 with a list of answers (see fake_service_main.cpp),
 * on a port the system picks, or on `port` (one from freePort(), for a service that comes up later).
 */
export async function startService(answers = [], { port = 0 } = {}) {
  assert.ok(FAKE_SERVICE, "KV_FAKE_SERVICE is not set");
  const dir = mkdtempSync(join(tmpdir(), "kv-pages-service-"));
  const script = join(dir, "answers.json");
  const record = join(dir, "requests.jsonl");
  const log = join(dir, "service.log");
  writeFileSync(script, JSON.stringify(answers));
  const run = spawnGroup(FAKE_SERVICE, ["--port", String(port), "--script", script, "--record", record], process.env, log);
  const baseUrl = await until("the fake service", START_TIMEOUT, () => {
    const text = readFileSync(log, "utf8");
    const m = /listening on (\S+)/.exec(text);
    if (!m && run.child.exitCode !== null) throw new GiveUp(`the fake service ended: ${text}`);
    return m?.[1];
  });
  // Answered once the service has acted on it.
  const control = async (what, target) => {
    const answer = await fetch(`${baseUrl}/__fake/${what}`, { method: "POST", body: JSON.stringify(target) });
    assert.equal(answer.status, 200, `the fake service's ${what} of ${JSON.stringify(target)}`);
  };
  return {
    baseUrl,
    /** Holds the answers to `method path` until release(): the test acts while they wait. */
    hold: (method, path) => control("hold", { method, path }),
    release: (method, path) => control("release", { method, path }),
    /** Lets the one answer scripted with `gate: name` go (the others of its path never waited). */
    releaseGate: (gate) => control("release", { gate }),
    /** The requests received so far, oldest first. */
    requests() {
      if (!existsSync(record)) return [];
      return readFileSync(record, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
    },
    async stop() {
      await endGroup(run);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * The fake service confirming `user`'s stored sign-in (token `token`), and a home signed in to it
 * with the folder providers off.
 */
export async function signedInHome(user, token = "pages-token") {
  const service = await startService([
    { method: "GET", path: "/api/client/v1/auth/me", status: 200, body: JSON.stringify({ authenticated: true, user }) },
    { method: "GET", path: "/api/client/v1/health", status: 200, body: "{}" },
  ]);
  const home = await makeHome();
  home.writeSettings({ api_base_url: service.baseUrl, acc_enabled: false, iracing_enabled: false, ams2_enabled: false });
  home.writeAuth({ token, api_url: service.baseUrl, user });
  return { service, home };
}

/**
 * The fake service with `answers` and a home pointed at it, the folder providers off (signed in as
 * `auth.user` with `auth.token` when given); `start()` starts the program in that home (pt_BR),
 * `requests(method, target)` lists what the service received. All of it ends after test `t`.
 */
export async function serviceHome(t, answers, { auth = null } = {}) {
  const service = await startService(answers);
  const home = await makeHome();
  home.writeSettings({ api_base_url: service.baseUrl, acc_enabled: false, iracing_enabled: false, ams2_enabled: false });
  if (auth) home.writeAuth({ token: auth.token, api_url: service.baseUrl, user: auth.user });
  const programs = [];
  t.after(async () => {
    for (const p of programs) await p.stop({ keepHome: true });
    home.remove();
    await service.stop();
  });
  const start = async () => {
    const program = await startProgram({ home, locale: "pt_BR.UTF-8" });
    programs.push(program);
    return program;
  };
  const requests = (method, path) => service.requests().filter((r) => r.method === method && r.target === path);
  return { service, home, start, requests };
}

/** Fills the sign-in form's e-mail and password afresh and submits it. */
export async function signIn(page, email, password) {
  for (const [selector, text] of [["#login-email", email], ["#login-password", password]]) {
    await page.command("POST", `/element/${await page.element(selector)}/clear`, {});
    await page.type(selector, text);
  }
  await page.click(".login-submit");
}

class WebDriverError extends Error {}

/** A WebDriver session on window `main`'s page. */
export class Page {
  constructor(base, sessionId) {
    this.url = `${base}/session/${sessionId}`;
  }

  async command(method, path, body) {
    const answer = await fetch(this.url + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(COMMAND_TIMEOUT),
    }).catch((e) => {
      throw new WebDriverError(`${method} ${path}: ${e.message}`);
    });
    const json = await answer.json();
    if (!answer.ok) throw new WebDriverError(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  /** Runs `fn` (its source) in the page with JSON arguments; answers its result (awaited). */
  async evaluate(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ value: value === undefined ? null : value }), (e) => done({ error: String(e) }));`;
    const out = await this.command("POST", "/execute/async", { script, args });
    if (out?.error !== undefined) throw new Error(`in the page: ${out.error}`);
    return out?.value;
  }

  /** Polls `fn` in the page until it answers something truthy; answers that. */
  waitFor(fn, ...args) {
    return until(`${fn}`, WAIT_TIMEOUT, () => this.evaluate(fn, ...args));
  }

  async element(selector) {
    const found = await this.command("POST", "/element", { using: "css selector", value: selector });
    return Object.values(found)[0];
  }

  /** A real click (the web view's own input events) on the first element matching `selector`. */
  async click(selector) {
    await this.command("POST", `/element/${await this.element(selector)}/click`, {});
  }

  /** Types into the first element matching `selector`. */
  async type(selector, text) {
    await this.command("POST", `/element/${await this.element(selector)}/value`, { text });
  }

  /** The program's windows as the shell sees them: {label: {width, height, visible, uri, ...}}. */
  windows() {
    return this.evaluate(async () => {
      const reply = await window.webkit.messageHandlers.kv.postMessage({ cmd: "kv_test_windows", args: {} });
      return JSON.parse(reply).value;
    });
  }

  /** The window's outer rectangle as the driver sees it: {x, y, width, height}. */
  windowRect() {
    return this.command("GET", "/window/rect");
  }

  async screenshot(path) {
    writeFileSync(path, Buffer.from(await this.command("GET", "/screenshot"), "base64"));
  }
}

/**
 * From the signed-in dashboard of `page` to the settings view with ACC switched on in the form, so
 * that its card shows its folder field and its "Procurar" button (the pt pages).
 */
export async function settingsWithAccCard(page) {
  await page.waitFor(() => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null);
  // A click while the window takes the dashboard's size may be lost.
  await page.waitFor(() => innerWidth === 900 && innerHeight === 650);
  await page.click(".dash-settings");
  await page.waitFor(() => document.querySelector('[data-view="settings"] .settings-back') !== null);
  await page.click('label.kv-switch:has(input[aria-label="Ativar Assetto Corsa Competizione"])');
  await page.waitFor(() => document.querySelector('.settings-sim-card[data-sim="ACC"] .btn-ghost') !== null);
}

/**
 * Starts the program (`program`: the test build's executable, or a copy of it elsewhere) in `home`
 * with the user's locale `locale` (LANG) and `env` on top, then WebKitWebDriver and a session on
 * window `main`; on a display of its own, or inside `desktop` (desktop.mjs; its keyring stands in
 * for `keyring`; on sway the home is handed to the session's user). `stop()` ends all of it and
 * removes `home` (`stop({ keepHome: true })` keeps it for the next start).
 */
export async function startProgram(options = {}) {
  // The inspector's port is free when it is picked, but another process may bind it before the
  // program does: the program is started again on another port (its home kept).
  const home = options.home ?? (await makeHome());
  for (let attempt = 1; ; attempt++) {
    try {
      return await startProgramOnce({ ...options, home, retryable: attempt < 3 });
    } catch (e) {
      if (!(e instanceof InspectorPortTaken)) throw e;
    }
  }
}

// The program could not listen on the inspector's port it was given.
class InspectorPortTaken extends GiveUp {}
const kInspectorFailed = "Failed to start remote inspector server";

async function startProgramOnce({
  home,
  retryable = false,
  locale = "en_US.UTF-8",
  env = {},
  keyring = true,
  trayHost = false,
  accessibility = false,
  program = PROGRAM,
  desktop = null,
  bareBus = false,
  secretServiceStandIn = null,
} = {}) {
  assert.ok(program, "KV_PROGRAM is not set");
  home ??= await makeHome();
  if (desktop) await desktop.own(home.root);
  const inspector = await freePort();
  const logFile = join(home.root, "program.log");
  const command = keyring && !desktop ? [KEYRING_SESSION, program] : [program];
  assert.ok(!keyring || KEYRING_SESSION, "KV_KEYRING_SESSION is not set");
  // The tray host owns the watcher's name on the run's bus and clicks what is written to its pipe.
  const trayPipe = join(home.root, `tray-${++counter}.pipe`);
  if (trayHost) {
    assert.ok(TRAY_HOST, "KV_TRAY_HOST is not set");
    command.unshift(TRAY_HOST, trayPipe);
  }
  // A session bus that starts nothing on demand: no Secret Service answers there, or only the
  // stand-in (its record file given), started and ready before the program.
  if (secretServiceStandIn) {
    const ready = `until grep -qx ready "$1" 2>/dev/null; do sleep 0.05; done`;
    command.unshift("sh", "-c", `/usr/bin/python3 "$0" "$1" & ${ready}; shift; exec "$@"`, SECRET_SERVICE_STAND_IN, secretServiceStandIn);
  }
  if (bareBus || secretServiceStandIn) command.unshift("dbus-run-session", `--config-file=${BARE_SESSION}`, "--");
  const environment = runEnvironment(home, locale, { KV_TEST_WEBDRIVER: "1", WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...env }, desktop);
  // With accessibility the program's session bus starts the AT-SPI bus when the program asks for it.
  if (accessibility) delete environment.NO_AT_BRIDGE;
  const [launcher, ...launchArgs] = launchLine(desktop, command);
  const programRun = spawnGroup(launcher, launchArgs, environment, logFile);
  const readLog = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
  const logStart = readLog().length; // the log goes on across starts in one home
  const driverLog = join(home.root, "driver.log");
  const started = new Date().toISOString();
  latestLogs = () =>
    `\n--- program log (end; started ${started}) ---\n${readLog().slice(-4000)}` +
    `\n--- WebDriver log (end) ---\n${existsSync(driverLog) ? readFileSync(driverLog, "utf8").slice(-2000) : ""}`;

  let driverRun = null;
  let page = null;
  // `keepHome` leaves the program's files (and the Secret Service's) for a later start.
  const stop = async ({ keepHome = false } = {}) => {
    if (page) await page.command("DELETE", "").catch(() => undefined);
    if (driverRun) await endGroup(driverRun);
    await endGroup(programRun);
    if (!keepHome) home.remove();
  };

  try {
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    driverRun = spawnGroup("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspector}`], process.env, driverLog);
    await until("WebKitWebDriver", START_TIMEOUT, async () => (await (await fetch(`${base}/status`)).json()).value?.ready);
    // The program's inspector server comes up with its web context; until then the session fails.
    // A request is never given up while the program may still answer it: a second one would find
    // the web context's automation session taken by the first. It is given up when the program
    // ends or could not take its port (another process then holds the connection and may never
    // answer), or when the start's time is over.
    const sessionDeadline = Date.now() + START_TIMEOUT;
    const sessionId = await until("a WebDriver session on the program", START_TIMEOUT, async () => {
      const hopeless = () => {
        if (programRun.child.exitCode !== null) return new GiveUp("the program ended");
        if (retryable && readLog().slice(logStart).includes(kInspectorFailed)) return new InspectorPortTaken(kInspectorFailed);
        if (Date.now() > sessionDeadline) return new Error("no answer to the session request");
        return null;
      };
      const first = hopeless();
      if (first) throw first;
      const request = new AbortController();
      let watch;
      const watched = new Promise((_, reject) => {
        watch = setInterval(() => {
          const reason = hopeless();
          if (reason) {
            reject(reason);
            request.abort();
          }
        }, 200);
      });
      try {
        const answer = await Promise.race([
          fetch(`${base}/session`, {
            method: "POST",
            headers: { "content-type": "application/json" },
            body: JSON.stringify({ capabilities: { alwaysMatch: {} } }),
            signal: request.signal,
          }),
          watched,
        ]);
        return answer.ok ? (await answer.json()).value.sessionId : null;
      } finally {
        clearInterval(watch);
        watched.catch(() => undefined);
      }
    });
    page = new Page(base, sessionId);
    // A session on a port the program could not take is a session on some other program.
    if (retryable && readLog().slice(logStart).includes(kInspectorFailed)) throw new InspectorPortTaken(kInspectorFailed);
    // An element looked for (to click it, to type into it) may come with the page's next render:
    // the driver looks again until it is there, as long as the harness waits for anything else.
    await page.command("POST", "/timeouts", { implicit: WAIT_TIMEOUT });
    await page.waitFor(() => document.readyState === "complete" && document.getElementById("root") !== null);
  } catch (e) {
    if (e instanceof InspectorPortTaken) {
      await stop({ keepHome: true });
      throw e;
    }
    // Read before the stop removes the home; a failed wait has them already.
    const logs = e.message.includes("--- program log") ? "" : latestLogTails();
    await stop();
    throw new Error(`${e.message}${logs}`);
  }

  // The program's display and session bus, as its environment has them.
  const displayOf = () => {
    const bus = memberEnvironment(programRun.child.pid, program);
    if (!bus) throw new GiveUp("the program does not run");
    const picked = { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, XAUTHORITY: undefined };
    for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"]) if (bus[name]) picked[name] = bus[name];
    return picked;
  };
  // Runs `file` with `args` on the program's display and session bus (inside `desktop`, as its
  // client); answers its standard output.
  const onDisplay = async (file, args) => {
    const shown = displayOf();
    const [runFile, ...runArgs] = desktop ? desktop.runCommand([file, ...args]) : [file, ...args];
    const { stdout } = await promisify(execFile)(runFile, runArgs, {
      env: Object.fromEntries(Object.entries({ ...process.env, ...shown }).filter(([, v]) => v !== undefined)),
      timeout: COMMAND_TIMEOUT,
      maxBuffer: 16 * 1024 * 1024,
    });
    return stdout;
  };
  // What an AT-SPI client on that display and bus reads (atspi_read.py).
  const readAccessible = async (...what) => JSON.parse(await onDisplay(PYTHON, [ATSPI_READ, ...what]));

  return {
    home,
    page,
    log: readLog,
    /**
     * Sends `signal` to the program's own process, not to the rest of its run; with `executable`,
     * to the one process of the run that runs the executable of that path or name instead.
     */
    signal(signal, executable = program) {
      const wanted = executable.includes("/") ? realpathSync(executable) : executable;
      const pids = groupMembers(programRun.child.pid).filter((pid) => {
        try {
          const exe = readlinkSync(`/proc/${pid}/exe`);
          return exe === wanted || basename(exe) === wanted;
        } catch {
          return false;
        }
      });
      assert.equal(pids.length, 1, `one process of ${executable} in the run, found ${pids.length}`);
      process.kill(pids[0], signal);
    },
    /** Clicks the entry labelled `label` of the tray icon's menu (a start with `trayHost: true`). */
    async clickTray(label) {
      assert.ok(trayHost, "the program was started without the tray host");
      await until("the tray icon on the tray host", WAIT_TIMEOUT, () => readLog().slice(logStart).includes("KV_TRAY_ITEM "));
      // Without waiting for a reader: a tray host that has gone fails the write (ENXIO) at once.
      const pipe = openSync(trayPipe, constants.O_WRONLY | constants.O_NONBLOCK);
      try {
        writeSync(pipe, `${label}\n`);
      } finally {
        closeSync(pipe);
      }
      await until(`the click on "${label}" in the tray`, WAIT_TIMEOUT, () => readLog().slice(logStart).includes(`KV_TRAY_CLICKED ${label}\n`));
    },
    /**
     * Launches the program a second time (with `extra` arguments) on the run's display and session
     * bus, as a user would while it runs; answers how that launch ended ("exit N" or "signal S").
     */
    async launchAgain(extra = []) {
      const shown = displayOf();
      const [file, ...args] = desktop ? desktop.runCommand([program, ...extra]) : [program, ...extra];
      const againEnv = Object.fromEntries(
        Object.entries({ ...runEnvironment(home, locale, env, desktop), ...shown }).filter(([, v]) => v !== undefined),
      );
      const again = spawnGroup(file, args, againEnv, join(home.root, "again.log"));
      const { code, signal } = await again.exited;
      await endGroup(again);
      return code !== null ? `exit ${code}` : `signal ${signal}`;
    },
    /** Whether the program (and so its desktop.sh) has ended. */
    exited: () => programRun.child.exitCode !== null || programRun.child.signalCode !== null,
    /** How it ended: "exit N" or "signal S"; null while it runs. */
    ending: () =>
      programRun.child.exitCode !== null ? `exit ${programRun.child.exitCode}` : programRun.child.signalCode && `signal ${programRun.child.signalCode}`,
    /** Waits until the program has logged a line holding `text`. */
    waitForLog: (text, timeout = WAIT_TIMEOUT) => until(`"${text}" in the log`, timeout, () => readLog().includes(text)),
    /**
     * The text fields of the program's windows as an AT-SPI client on its display and session
     * bus reads them (a start with `accessibility: true`): [{id, role, name, text}].
     */
    accessibleFields: () => readAccessible("fields"),
    /**
     * Every control of the program's windows as that client reads it (the same start): [{id,
     * role, name}].
     */
    accessibleControls: () => readAccessible("controls"),
    /**
     * Inside the windows named `title` (the same start): the toggle buttons, table cells and
     * labels, as [{role, name, checked}].
     */
    accessibleDialog: (title) => readAccessible("dialog", title),
    /**
     * The mapped top-level X windows of the program's display, bottom to top, with the mean grey
     * of what the screen shows inside each (kv_x_windows): [{id, name, role, override_redirect,
     * x, y, width, height, grey}].
     */
    xWindows: async () => JSON.parse(await onDisplay(X_WINDOWS, ["list"])),
    /** Asks X window `id` to close, as a window manager's close button does. */
    xClose: (id) => onDisplay(X_WINDOWS, ["close", String(id)]),
    /** A click of the primary mouse button (or of `button`: 3 the secondary) at point (x, y) of the screen, as the user's. */
    xClick: (x, y, button = 1) => onDisplay(X_WINDOWS, ["click", String(Math.round(x)), String(Math.round(y)), String(button)]),
    /** The program's whole screen as a PNG at `path`. */
    xShot: (path) => onDisplay(X_WINDOWS, ["shot", path]),
    /** Runs `file` with `args` on the program's display and session bus; answers its output. */
    onBus: (file, args) => onDisplay(file, args),
    stop,
  };
}
