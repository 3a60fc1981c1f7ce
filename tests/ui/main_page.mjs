// The built main page in headless Chromium with the shell's user script over a recording message
// handler: start-up, routes and their guard, the window geometry runs, the title bar and the
// language report.
//   node main_page.mjs <built pages folder>
import assert from "node:assert/strict";
import { test } from "node:test";
import { flush, pagesInChromium, userScript } from "./pages.mjs";

const pages = pagesInChromium();
const USER = { id: 7, email: "ana@example.com", name: "Ana", username: "ana", workspace_id: null };

// The recording shell. Answers follow a small window state; in stepped mode every answer waits
// until the test releases it, so each call's successor can be told apart.
function installShell({ script, signedIn, stored, states = true }) {
  if (stored !== undefined && !sessionStorage.getItem("kv-stored")) {
    localStorage.setItem("velmora_locale", stored);
    sessionStorage.setItem("kv-stored", "1");
  }
  const posted = [];
  const pending = [];
  const handlers = {};
  const state = { maximized: false };
  let nextId = 1;
  const answer = (msg) => {
    switch (msg.cmd) {
      case "plugin:event|listen":
        handlers[msg.args.event] = msg.args.handler;
        return nextId++;
      case "plugin:window|is_maximized":
        return state.maximized;
      case "plugin:window|is_minimizable":
      case "plugin:window|is_maximizable":
        return states;
      case "plugin:window|toggle_maximize":
        state.maximized = !state.maximized;
        return null;
      case "plugin:window|unmaximize":
        state.maximized = false;
        return null;
      case "cmd_validate_session":
        return signedIn ? { success: true, user: signedIn, error: null } : { success: false, user: null, error: "No session found" };
      case "cmd_get_settings":
        return { api_base_url: "https://kerbvane.app" };
      default:
        return null;
    }
  };
  const mock = {
    posted,
    handlers,
    state,
    stepped: false,
    releaseNext() {
      const p = pending.shift();
      if (!p) return -1;
      p.go();
      return p.index;
    },
  };
  window.__mock = mock;
  new Function("answer", script)((raw) => {
    const { token, msg } = raw;
    posted.push({ token, cmd: msg.cmd, args: msg.args });
    const reply = () => JSON.stringify({ ok: true, value: answer(msg) });
    if (!mock.stepped) return Promise.resolve(reply());
    return new Promise((done) => pending.push({ index: posted.length - 1, go: () => done(reply()) }));
  });
}

// A fresh page of window `main` in a browser whose languages are `locale`.
// `states` false: a desktop without minimised and maximised states (sway).
async function openMain({ locale = "pt-BR", signedIn = null, stored, stepped = false, hash = "", states = true } = {}) {
  const context = await pages.browser.newContext({ locale, viewport: { width: 520, height: 720 } });
  // Only the pages' own origin answers; the web-font service is out of reach, as without network.
  await context.route("**/*", (route) => (route.request().url().startsWith(pages.origin) ? route.continue() : route.abort()));
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(installShell, { script: userScript("main"), signedIn, stored, states });
  if (stepped) await page.addInitScript(() => (window.__mock.stepped = true));
  await page.goto(`${pages.origin}/${hash}`);
  await page.waitForFunction(() => document.querySelector(".title-bar") !== null || window.__mock.stepped);
  await flush(page);
  return { page, context, errors };
}

const posted = (page) => page.evaluate(() => window.__mock.posted.map((p) => ({ cmd: p.cmd, args: p.args })));
const clearPosted = (page) => page.evaluate(() => (window.__mock.posted.length = 0));
const commands = async (page, prefix = "") => (await posted(page)).map((p) => p.cmd).filter((c) => c.startsWith(prefix));
const view = (page) => page.evaluate(() => document.querySelector("[data-view]")?.getAttribute("data-view") ?? null);
const hash = (page) => page.evaluate(() => location.hash);
const labels = (page) =>
  page.$$eval(".title-bar__button", (buttons) => buttons.map((b) => b.getAttribute("aria-label")));

const size = ({ Logical: { width, height } }) => `${width}x${height}`;
const LOGIN_RUN = ["set_min_size 480x680", "set_size 520x720", "center"];
const APP_RUN = ["set_min_size 800x600", "set_size 900x650", "center"];
const FOLLOWING = new Set(["unmaximize", "set_size", "center"]);

// Answers every call one at a time and follows which call each answer brings about: the
// geometry runs as chains of steps from a minimum size, in the order they started.
async function geometryRuns(page) {
  const all = [];
  const successor = new Map();
  const isSuccessor = new Set();
  for (;;) {
    const before = (await posted(page)).length;
    let released = await page.evaluate(() => window.__mock.releaseNext());
    if (released < 0) {
      // Nothing waits: let the page finish any render and its effects, then look once more.
      await flush(page, 10);
      released = await page.evaluate(() => window.__mock.releaseNext());
      if (released < 0) break;
    }
    await flush(page);
    const now = await posted(page);
    for (let i = before; i < now.length; i++) {
      const op = now[i].cmd.replace("plugin:window|", "");
      if (!FOLLOWING.has(op)) continue;
      assert.ok(!successor.has(released), `two calls follow call ${released}`);
      successor.set(released, i);
      isSuccessor.add(i);
    }
  }
  const calls = await posted(page);
  const step = (c) => {
    const op = c.cmd.replace("plugin:window|", "");
    return c.args.value ? `${op} ${size(c.args.value)}` : op;
  };
  const runs = [];
  calls.forEach((c, i) => {
    if (c.cmd !== "plugin:window|set_min_size" || isSuccessor.has(i)) return;
    const run = [];
    for (let at = i; at !== undefined; at = successor.get(at)) {
      assert.equal(calls[at].args.label, "main", `${c.cmd} for window main`);
      run.push(step(calls[at]));
    }
    runs.push(run);
  });
  return runs;
}

test("first start in a pt-BR browser: the login view in Portuguese at the login geometry, reported once", async () => {
  const { page, context, errors } = await openMain({ locale: "pt-BR", stepped: true });
  assert.deepEqual(await geometryRuns(page), [LOGIN_RUN, LOGIN_RUN]);
  assert.equal(await hash(page), "#/login");
  assert.equal(await view(page), "login");
  assert.deepEqual(await page.evaluate(() => navigator.languages), ["pt-BR"]);
  assert.deepEqual(await labels(page), ["Minimizar janela", "Maximizar janela", "Fechar janela"]);
  assert.equal(await page.locator(".title-bar__name").count(), 0, "the login view's bar shows no name");
  const bar = await page.locator(".title-bar").boundingBox();
  assert.deepEqual([bar.x, bar.y, bar.width, bar.height], [0, 0, 520, 36]);
  const all = await posted(page);
  assert.deepEqual(all.filter((p) => p.cmd === "cmd_set_ui_locale").map((p) => p.args), [{ locale: "pt" }]);
  assert.equal(all.filter((p) => p.cmd === "cmd_validate_session").length, 1);
  assert.equal(await page.evaluate(() => window.__mock.posted.every((p) => p.token === "tok-1")), true);
  assert.equal(await page.title(), "Kerbvane");
  assert.deepEqual(errors, []);
  await context.close();
});

test("the two font families come from the system's fonts, without the web-font service", async () => {
  const { page, context } = await openMain();
  const faces = await page.evaluate(async () => {
    const loaded = [...(await document.fonts.load("600 14px Inter")), ...(await document.fonts.load("400 14px 'JetBrains Mono'"))];
    return loaded.map((f) => `${f.family} ${f.weight} ${f.status}`);
  });
  assert.deepEqual(faces, ["Inter 600 loaded", "JetBrains Mono 400 loaded"]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontFamily.split(",")[0]), "Inter");
  await context.close();
});

test("a confirmed stored sign-in goes on to the dashboard at the application geometry", async () => {
  const { page, context } = await openMain({ signedIn: USER, stepped: true });
  const runs = await geometryRuns(page);
  assert.deepEqual(runs, [LOGIN_RUN, LOGIN_RUN, LOGIN_RUN, APP_RUN]);
  assert.equal(await hash(page), "#/");
  assert.equal(await view(page), "dashboard");
  await context.close();
});

test("guarded and unknown routes: #/settings signed out shows the login view, #/anything signed in the dashboard", async () => {
  const cases = [
    ["#/settings", null, "#/login", "login"],
    ["#/anything", null, "#/login", "login"],
    ["#/anything", USER, "#/", "dashboard"],
    ["#/settings", USER, "#/", "dashboard"], // replaced by /login first, then on once the check confirms
  ];
  for (const [start, signedIn, endHash, endView] of cases) {
    const { page, context } = await openMain({ signedIn, hash: start });
    await page.waitForFunction((v) => document.querySelector(`[data-view="${v}"]`) !== null, endView);
    await flush(page);
    assert.deepEqual([await hash(page), await view(page)], [endHash, endView], `${start} ${signedIn ? "signed in" : "signed out"}`);
    await context.close();
  }
});

test("a maximized window stays maximized when the route changes", async () => {
  const { page, context } = await openMain({ signedIn: USER });
  await page.waitForFunction(() => document.querySelector('[data-view="dashboard"]') !== null);
  await flush(page);
  const buttons = [
    [page.getByRole("button", { name: "Configurações", exact: true }), "settings"],
    [page.locator(".settings-back"), "dashboard"],
  ];
  for (const [button, target] of buttons) {
    await page.evaluate(() => {
      window.__mock.state.maximized = true;
      window.__mock.posted.length = 0;
      window.__mock.stepped = true;
    });
    await button.click();
    assert.deepEqual(await geometryRuns(page), [APP_RUN]);
    assert.equal(await view(page), target);
    assert.equal(await page.evaluate(() => window.__mock.state.maximized), true, `${target}: still maximized`);
    await page.evaluate(() => (window.__mock.stepped = false));
  }
  await context.close();
});

test("title bar: one press one drag, one double-click one toggle, never from a button", async () => {
  const { page, context } = await openMain();
  const box = async (selector) => {
    const b = await page.locator(selector).first().boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  const windowOps = async () =>
    (await posted(page)).filter((p) => p.cmd.startsWith("plugin:window|")).map((p) => p.cmd.replace("plugin:window|", ""));
  const [barX, barY] = [120, 18];
  const cases = [
    ["a press on the bar", async () => { await page.mouse.move(barX, barY); await page.mouse.down(); await page.mouse.up(); }, ["start_dragging"]],
    ["a right press on the bar", async () => { await page.mouse.move(barX, barY); await page.mouse.down({ button: "right" }); await page.mouse.up({ button: "right" }); }, []],
    ["a double-click on the bar", () => page.mouse.dblclick(barX, barY), ["start_dragging", "toggle_maximize", "is_maximized"]],
    ["a press on the minimize button", async () => { const [x, y] = await box('[aria-label="Minimizar janela"]'); await page.mouse.move(x, y); await page.mouse.down(); await page.mouse.up(); }, ["minimize"]],
    ["a double-click on the minimize button", async () => { const [x, y] = await box('[aria-label="Minimizar janela"]'); await page.mouse.dblclick(x, y); }, ["minimize", "minimize"]],
    ["a click on the close button", async () => page.click('[aria-label="Fechar janela"]'), ["close"]],
  ];
  for (const [name, act, expected] of cases) {
    await page.evaluate(() => (window.__mock.state.maximized = false));
    await clearPosted(page);
    await act();
    await flush(page);
    assert.deepEqual(await windowOps(), expected, name);
  }
  const calls = await posted(page);
  assert.ok(calls.every((c) => c.args.label === "main"));
  await context.close();
});

test("title bar: where the desktop has no minimised or maximised state, only the close button, and a double-click does nothing", async () => {
  const { page, context } = await openMain({ states: false });
  assert.deepEqual(await labels(page), ["Fechar janela"]);
  await clearPosted(page);
  await page.mouse.dblclick(120, 18);
  await flush(page);
  assert.deepEqual(await commands(page, "plugin:window|"), ["plugin:window|start_dragging"]);
  await context.close();
});

test("title bar: the maximize button follows the window's state after each resize event", async () => {
  const { page, context } = await openMain();
  const emitResize = async () => {
    await page.evaluate(() => {
      const handler = window.__mock.handlers["window:resized"];
      if (handler === undefined) throw new Error("no listener for window:resized");
      window.__KV_BRIDGE__.deliver(handler, JSON.stringify({ event: "window:resized", id: 1, payload: { width: 800, height: 600 } }));
    });
    await flush(page);
  };
  const listen = (await posted(page)).find((p) => p.cmd === "plugin:event|listen" && p.args.event === "window:resized");
  assert.deepEqual(listen.args.target, { kind: "Window", label: "main" });
  await page.evaluate(() => (window.__mock.state.maximized = true));
  await emitResize();
  assert.deepEqual(await labels(page), ["Minimizar janela", "Restaurar janela", "Fechar janela"]);
  await page.evaluate(() => (window.__mock.state.maximized = false));
  await emitResize();
  assert.equal((await labels(page))[1], "Maximizar janela");
  // The button toggles, then asks again.
  await clearPosted(page);
  await page.click('[aria-label="Maximizar janela"]');
  await flush(page);
  assert.deepEqual(await commands(page, "plugin:window|"), ["plugin:window|toggle_maximize", "plugin:window|is_maximized"]);
  assert.equal((await labels(page))[1], "Restaurar janela");
  await context.close();
});

test("a stored Spanish preference wins over an English browser; a switch is reported once and kept", async () => {
  const { page, context } = await openMain({ locale: "en-US", stored: "es", signedIn: USER });
  await page.waitForFunction(() => document.querySelector('[data-view="dashboard"]') !== null);
  assert.deepEqual(await labels(page), ["Minimizar ventana", "Maximizar ventana", "Cerrar ventana"]);
  await page.getByRole("button", { name: "Configuración", exact: true }).click();
  await flush(page);
  const reported = async () => (await posted(page)).filter((p) => p.cmd === "cmd_set_ui_locale").map((p) => p.args.locale);
  assert.deepEqual(await reported(), ["es"]);

  await clearPosted(page);
  await page.getByLabel("Idioma").selectOption("it");
  await flush(page);
  assert.deepEqual(await reported(), ["it"]);
  assert.deepEqual(await labels(page), ["Minimizza finestra", "Massimizza finestra", "Chiudi finestra"]);
  assert.equal(await page.locator(".title-bar__name").innerText(), "Kerbvane Desktop");
  assert.equal(await page.evaluate(() => localStorage.getItem("velmora_locale")), "it");

  // Every load reports the language again.
  await page.reload();
  await page.waitForFunction(() => document.querySelector(".title-bar") !== null);
  await flush(page);
  assert.deepEqual(await reported(), ["it"]);
  assert.deepEqual(await labels(page), ["Minimizza finestra", "Massimizza finestra", "Chiudi finestra"]);
  await context.close();
});
