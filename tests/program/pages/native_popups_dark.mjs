// The native pop-ups over the real program's dark pages, as the screen under Xvfb shows them: a
// message box (the page's alert), the folder picker of a simulator card and the opened list of the
// language select. Each is measured once in a run forced to GTK's light theme (GTK_THEME) and once
// in a run of the program as it is; the program's are well darker, and its pages draw with the same
// colours in both runs.
//   node native_popups_dark.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION, KV_X_WINDOWS from CMake)
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { settingsWithAccCard, signedInHome, startProgram, until } from "./harness.mjs";

const USER = { id: 7, email: "ana@example.com", name: "Ana", username: "ana", workspace_id: null };
const RUNS = [
  ["light", { GTK_THEME: "Adwaita" }],
  ["program", {}],
];
const PICKER_TITLE = "Selecionar pasta MoTeC (ACC)";
const LANGUAGE_SELECT = ".settings-language select";
const TITLE = "Kerbvane Desktop";

// A window that `open` maps, once it has been on the screen for a second and reads the same twice
// in a row (drawn, not the screen's old pixels under a fresh window).
async function popUp(program, what, open, pick) {
  const before = new Set((await program.xWindows()).map((w) => w.id));
  await open();
  let firstSeen = null;
  let last = null;
  return until(what, 60_000, async () => {
    const now = (await program.xWindows()).find((w) => !before.has(w.id) && pick(w));
    if (!now) throw new Error(`not on the screen yet`);
    firstSeen ??= Date.now();
    const steady = last?.id === now.id && Math.abs(last.grey - now.grey) < 0.5 && Date.now() - firstSeen > 1000;
    last = now;
    if (!steady) await delay(250);
    return steady ? now : null;
  });
}

async function closed(program, window) {
  await program.xClose(window.id);
  await until(`${window.name || window.id} closed`, 30_000, async () => !(await program.xWindows()).some((w) => w.id === window.id));
}

// The three pop-ups of one run, with the page's own screenshot before any of them.
async function measure(name, env) {
  const { service, home } = await signedInHome(USER);
  const program = await startProgram({ home, locale: "pt_BR.UTF-8", env });
  try {
    const { page } = program;
    const acc = join(home.home, "telemetry", "acc");
    mkdirSync(acc, { recursive: true });
    await settingsWithAccCard(page);
    await page.evaluate(() => document.activeElement?.blur());
    // What the page draws with: every element's colours as the web view computes them.
    const pageLook = await page.evaluate(() =>
      [...document.querySelectorAll("*")].map((e) => {
        const style = getComputedStyle(e);
        const props = ["color", "background-color", "background-image", "border-color", "box-shadow", "color-scheme"];
        return [e.tagName, e.className.baseVal ?? e.className, ...props.map((p) => style.getPropertyValue(p))];
      }),
    );

    const message = await popUp(program, "the message box", () => page.evaluate(() => void setTimeout(() => alert("Pasta inválida"), 0)), (w) => !w.override_redirect);
    await program.xShot(`native_popups_${name}_message.png`);
    await closed(program, message);

    const picker = await popUp(program, "the folder picker", () => page.click('.settings-sim-card[data-sim="ACC"] .btn-ghost'), (w) => w.name === PICKER_TITLE);
    await program.xShot(`native_popups_${name}_picker.png`);
    await closed(program, picker);

    // The select as the user opens it: a click of the mouse on it (the driver's own click picks an
    // option without the list). The page fills window main, which has no frame.
    const at = await page.evaluate((sel) => {
      const select = document.querySelector(sel);
      select.scrollIntoView({ block: "center" });
      const r = select.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, LANGUAGE_SELECT);
    const main = (await program.xWindows()).find((w) => w.name === TITLE && w.width === 900);
    assert.ok(main, "window main on the screen");
    const list = await popUp(program, "the language list", () => program.xClick(main.x + at.x, main.y + at.y), (w) => w.override_redirect && w.width > 40 && w.height > 40);
    await program.xShot(`native_popups_${name}_list.png`);
    return { pageLook, grey: { message: message.grey, picker: picker.grey, list: list.grey } };
  } finally {
    await program.stop();
    await service.stop();
  }
}

test("the message box, the folder picker and the language list are dark over the dark pages", async () => {
  const runs = {};
  for (const [name, env] of RUNS) runs[name] = await measure(name, env);
  const { light, program } = runs;
  for (const popup of ["message", "picker", "list"]) {
    assert.ok(light.grey[popup] > 150, `${popup} in the light theme measured as light: ${JSON.stringify(light.grey)}`);
    assert.ok(program.grey[popup] < light.grey[popup] / 2, `${popup}: ${program.grey[popup]} against the light theme's ${light.grey[popup]}`);
  }
  assert.deepEqual(program.pageLook, light.pageLook, "the settings page draws with the same colours in both themes");
});
