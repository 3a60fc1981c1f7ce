// The language chosen in the settings holds when the program is ended at once after the choice:
// by the tray's quit, SIGHUP and SIGTERM (ten times in a row), each start shows the language the
// run before chose. Each run chooses another language than the one it started in, so a choice
// lost at any quit shows at the next start. A network process of WebKit's that never ends holds
// the quit up for a bounded time only.
//   node language_quit.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION, KV_TRAY_HOST from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { signedInHome, startProgram, until } from "./harness.mjs";

const USER = { id: 7, email: "ana@example.com", name: "Ana", username: "ana", workspace_id: null };
// The settings page's title in each language the runs choose in turn (the user's locale is Portuguese).
const TITLES = { en: "Settings", es: "Configuración", it: "Impostazioni", pt: "Configurações" };
const ORDER = ["en", "es", "it"];
const QUITS = ["tray", "SIGHUP", ...Array(10).fill("SIGTERM")];
// The line each way logs as its quit begins.
const QUIT_LINES = { tray: "User requested quit from tray", SIGHUP: "Received SIGHUP; quitting", SIGTERM: "Received SIGTERM; quitting" };

test("the language chosen just before the tray's quit, SIGHUP or SIGTERM holds at the next start", async (t) => {
  const { service, home } = await signedInHome(USER);
  t.after(() => service.stop());
  t.after(() => home.remove());

  let current = "pt"; // a first start under pt_BR with no stored choice
  for (const [i, quit] of [...QUITS, null].entries()) {
    const program = await startProgram({ home, locale: "pt_BR.UTF-8", trayHost: quit === "tray" });
    const logStart = program.log().length; // the log goes on across the runs
    try {
      const { page } = program;
      // The dashboard's settings button. A move made while the page is still starting can be
      // undone by its start-up routing, so the button is pressed again until the settings page shows.
      const title = await until(`the settings page (run ${i})`, 30_000, () =>
        page.evaluate(() => {
          const shown = document.querySelector(".settings-header__title")?.textContent;
          if (!shown) document.querySelector(".dash-settings")?.click();
          return shown ?? null;
        }),
      );
      assert.equal(title, TITLES[current], `run ${i} starts in the language the run before chose`);
      assert.equal(await page.evaluate(() => localStorage.getItem("velmora_locale")), i === 0 ? null : current);
      if (quit === null) break;

      const next = ORDER[i % ORDER.length];
      await page.evaluate((sel) => document.querySelector(sel).scrollIntoView({ block: "center" }), ".settings-language select");
      await page.click(`.settings-language select option[value="${next}"]`);
      await page.waitFor((text) => document.querySelector(".settings-header__title")?.textContent === text, TITLES[next]);
      // At once: the page has written its choice, WebKit may not have stored it yet.
      if (quit === "tray") await program.clickTray("Sair");
      else program.signal(quit);
      await until(`the program's end after ${quit} (run ${i})`, 30_000, () => program.exited());
      assert.equal(program.ending(), "exit 0", `run ${i} ended by ${quit}`);
      assert.ok(program.log().slice(logStart).includes(QUIT_LINES[quit]), `run ${i} logged "${QUIT_LINES[quit]}"`);
      current = next;
    } finally {
      await program.stop({ keepHome: true });
    }
  }
});

test("a network process that never ends holds a quit up for its bound only", async (t) => {
  const { service, home } = await signedInHome(USER);
  t.after(() => service.stop());
  const program = await startProgram({ home, locale: "pt_BR.UTF-8" });
  t.after(() => program.stop());
  await program.page.waitFor(() => document.querySelector('[data-view="dashboard"]') !== null);
  // Stopped, WebKit's network process can neither store nor end: the quit gives up on it.
  program.signal("SIGSTOP", "WebKitNetworkProcess");
  program.signal("SIGTERM");
  await until("the program's end", 30_000, () => program.exited());
  assert.equal(program.ending(), "exit 0");
  assert.ok(program.log().includes("WebKit's network process still runs after 2000 ms; the pages' last storage may be lost"));
});
