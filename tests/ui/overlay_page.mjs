// The built overlay page in headless Chromium, with a stand-in for the shell's page bridge: the
// shell's own user script over a recording message handler shaped as WebKit's.
//   node overlay_page.mjs <built pages folder>
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { CHROMIUM_ARGS, chromium, distFolder, flush, servePages, userScript } from "./pages.mjs";

const dist = distFolder("overlay.html");

let server;
let origin;
let context;
let profile;

before(async () => {
  ({ server, origin } = await servePages(dist));

  profile = mkdtempSync(join(tmpdir(), "kv-overlay-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 460, height: 112 },
  });
});

after(async () => {
  await context?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// A fresh overlay page in a window labelled `label`, its timers on a clock the test moves.
async function openOverlay(label = "live-overlay") {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // Paused: the page's time moves only when a test runs the clock.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(
    ({ script }) => {
      const posted = [];
      const handlers = {};
      let nextId = 1;
      window.__mock = { posted, handlers };
      new Function("answer", script)((raw) => {
        const { token, msg } = raw;
        posted.push({ token, cmd: msg.cmd, args: msg.args });
        let value = null;
        if (msg.cmd === "plugin:event|listen") {
          value = nextId++;
          handlers[msg.args.event] = msg.args.handler;
        }
        return Promise.resolve(JSON.stringify({ ok: true, value }));
      });
    },
    { script: userScript(label) },
  );
  await page.goto(`${origin}/overlay.html`);
  await page.waitForFunction(() => document.getElementById("root") !== null);
  await flush(page);
  return { page, errors };
}

async function emit(page, event, payload) {
  await page.evaluate(
    ({ event, payload }) => {
      const handler = window.__mock.handlers[event];
      if (handler === undefined) throw new Error(`no listener for ${event}`);
      window.__KV_BRIDGE__.deliver(handler, JSON.stringify({ event, id: 1, payload }));
    },
    { event, payload },
  );
  await flush(page);
}

const posted = (page) => page.evaluate(() => window.__mock.posted.map((p) => [p.cmd, p.args.label ?? p.args.event]));
const clearPosted = (page) => page.evaluate(() => (window.__mock.posted.length = 0));
const box = (page) => page.locator(".live-overlay");
const lines = async (page) =>
  (await box(page).count()) === 0
    ? null
    : [await page.locator(".live-overlay__headline").innerText(), await page.locator(".live-overlay__action").innerText()];

const hint = (extra) => ({
  schema: "orvanta.live_coach_message.v1",
  mode: "predictive",
  priority: 4,
  corner_id: 3,
  headline: "Curva 3",
  text_short: "Frear 20 m antes",
  text_tts: "Frear vinte metros antes da curva três",
  locale: "pt",
  ttl_ms: 4000,
  lap_number: 2,
  ...extra,
});

test("starts hidden: hides its window, then listens to status and hints", async () => {
  const { page, errors } = await openOverlay();
  assert.deepEqual(await posted(page), [
    ["plugin:window|hide", "live-overlay"],
    ["plugin:event|listen", "live:status"],
    ["plugin:event|listen", "live:hint"],
  ]);
  assert.equal(await page.evaluate(() => window.__mock.posted.every((p) => p.token === "tok-1")), true);
  assert.equal(await page.title(), "Live Coach");
  assert.equal(await box(page).count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a hint is shown for its ttl, then hidden", async () => {
  const { page } = await openOverlay();
  await clearPosted(page);
  await emit(page, "live:hint", hint({ ttl_ms: 5500 }));
  assert.deepEqual(await lines(page), ["CURVA 3", "Frear 20 m antes"]);
  assert.deepEqual(await posted(page), [["plugin:window|show", "live-overlay"]]);
  const size = await box(page).boundingBox();
  assert.deepEqual([size.width, size.height], [460, 112]);

  await page.clock.runFor(5499);
  await flush(page);
  assert.deepEqual(await lines(page), ["CURVA 3", "Frear 20 m antes"]);
  await page.clock.runFor(1);
  await flush(page);
  assert.equal(await lines(page), null);
  assert.deepEqual(await posted(page), [
    ["plugin:window|show", "live-overlay"],
    ["plugin:window|hide", "live-overlay"],
  ]);
  await page.close();
});

test("a hint without ttl stays 4000 ms; a blank text is ignored and the shown hint's timer runs on", async () => {
  const { page } = await openOverlay();
  await emit(page, "live:hint", hint({ headline: "   ", ttl_ms: undefined }));
  assert.deepEqual(await lines(page), ["LIVE COACH", "Frear 20 m antes"]);
  await page.clock.runFor(1000);
  await clearPosted(page);
  await emit(page, "live:hint", hint({ headline: "Curva 9", text_short: " \t ", ttl_ms: 60000 }));
  assert.deepEqual(await lines(page), ["LIVE COACH", "Frear 20 m antes"]);
  assert.deepEqual(await posted(page), []);
  await page.clock.runFor(2999);
  await flush(page);
  assert.notEqual(await lines(page), null);
  await page.clock.runFor(1);
  await flush(page);
  assert.equal(await lines(page), null);
  await page.close();
});

test("a second hint replaces the first at once and keeps its own full time", async () => {
  const { page } = await openOverlay();
  await emit(page, "live:hint", hint({ ttl_ms: 5000 }));
  await page.clock.runFor(1000);
  await emit(page, "live:hint", hint({ headline: "Curva 4", text_short: "Acelerar mais cedo", ttl_ms: 5000 }));
  assert.deepEqual(await lines(page), ["CURVA 4", "Acelerar mais cedo"]);
  await page.clock.runFor(4999);
  await flush(page);
  assert.deepEqual(await lines(page), ["CURVA 4", "Acelerar mais cedo"]);
  await page.clock.runFor(1);
  await flush(page);
  assert.equal(await lines(page), null);
  await page.close();
});

test("status inactive hides at once; active changes nothing; a later hint shows again", async () => {
  const { page } = await openOverlay();
  await emit(page, "live:hint", hint({ ttl_ms: 60000 }));
  await emit(page, "live:status", { active: true, track_id: "test_ring", mode: "diagnostic" });
  assert.notEqual(await lines(page), null);
  await clearPosted(page);
  await emit(page, "live:status", { active: false, track_id: null, mode: "off" });
  assert.equal(await lines(page), null);
  assert.deepEqual(await posted(page), [["plugin:window|hide", "live-overlay"]]);
  await emit(page, "live:hint", hint({ text_short: "De novo", ttl_ms: 100 }));
  assert.deepEqual(await lines(page), ["CURVA 3", "De novo"]);
  await page.close();
});

test("texts from packs are shown as text, never as markup", async () => {
  const { page, errors } = await openOverlay();
  const headline = '<img src="x" onerror="window.__hacked=1">';
  const action = "<b>Frear</b> & <script>window.__hacked=2</script>";
  await emit(page, "live:hint", hint({ headline, text_short: action, ttl_ms: 60000 }));
  assert.equal(await page.locator(".live-overlay__action").textContent(), action);
  assert.equal(await page.locator(".live-overlay__headline").textContent(), headline);
  assert.equal(await page.locator(".live-overlay img, .live-overlay b, .live-overlay script").count(), 0);
  assert.equal(await page.evaluate(() => window.__hacked), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test("long texts: the headline ends in an ellipsis, the action is cut after two lines", async () => {
  const { page } = await openOverlay();
  const long = "Frear muito antes da chicane depois da reta oposta ".repeat(6);
  await emit(page, "live:hint", hint({ headline: long, text_short: long, ttl_ms: 60000 }));
  const m = await page.evaluate(() => {
    const h = document.querySelector(".live-overlay__headline");
    const a = document.querySelector(".live-overlay__action");
    return {
      headlineCut: h.scrollWidth > h.clientWidth && getComputedStyle(h).textOverflow === "ellipsis",
      headlineHeight: h.getBoundingClientRect().height,
      actionHeight: a.getBoundingClientRect().height,
      actionLine: parseFloat(getComputedStyle(a).lineHeight),
      pageScrolls: document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth,
    };
  });
  assert.equal(m.headlineCut, true);
  assert.ok(m.headlineHeight < 20, `one headline line, got ${m.headlineHeight}px`);
  assert.ok(Math.abs(m.actionHeight - 2 * m.actionLine) < 1, `two action lines, got ${m.actionHeight}px`);
  assert.equal(m.pageScrolls, false);
  await page.close();
});

test("a primary press drags the window once; a right press does nothing", async () => {
  const { page } = await openOverlay();
  await emit(page, "live:hint", hint({ ttl_ms: 60000 }));
  const action = await page.locator(".live-overlay__action").boundingBox();
  const presses = [
    ["right on a line", action.x + 5, action.y + 5, "right", []],
    ["left on a line", action.x + 5, action.y + 5, "left", [["plugin:window|start_dragging", "live-overlay"]]],
    ["left on the box", 3, 3, "left", [["plugin:window|start_dragging", "live-overlay"]]],
  ];
  for (const [name, x, y, button, expected] of presses) {
    await clearPosted(page);
    await page.mouse.move(x, y);
    await page.mouse.down({ button });
    await page.mouse.up({ button });
    await page.clock.runFor(1000); // apart, so no press counts as a double press
    await flush(page);
    assert.deepEqual(await posted(page), expected, name);
  }
  await page.close();
});

test("in a window with another label the page does nothing", async () => {
  const { page } = await openOverlay("main");
  assert.deepEqual(await posted(page), []);
  assert.equal(await page.evaluate(() => Object.keys(window.__mock.handlers).length), 0);
  await page.close();
});
