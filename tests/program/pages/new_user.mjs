// A new user's first hour with the real program, through its real window: first start in
// Portuguese, sign-in with the code of the fake service, the set-up banner, the settings page
// finding the iRacing folder inside a Proton prefix by itself, AMS2 and the text coach switched on
// and saved, a session file dropped into that folder shown as uploaded, the language switched to
// English and kept across a restart, and a lap driven through the game's shared-memory object
// giving a hint in the overlay. Every step reads what the window shows.
//   node new_user.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION, KV_LAP_DRIVER from CMake)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { makeHome, startProgram, startService, until } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const DEMO_ANSWERS = JSON.parse(readFileSync(join(here, "../../support/demo-service.json"), "utf8"));
const TEST_RING_PACK = readFileSync(join(here, "../../support/packs/test_ring.object.json"));
const LAP_DRIVER = process.env.KV_LAP_DRIVER;

// iRacing as Steam runs it through Proton: its Documents folder inside the game's prefix.
const PROTON_TELEMETRY = ".steam/steam/steamapps/compatdata/266410/pfx/drive_c/users/steamuser/Documents/iRacing/telemetry";
const SESSION = "e2e_first_session";
// An iRacing file waits 62 s of stable size (and 120 s since its last change) before its upload.
const UPLOAD_TIMEOUT = 180_000;

// True when a file under `dir` holds `text` (as UTF-8 or UTF-16, as databases keep it).
function onDisk(dir, text) {
  const needles = [Buffer.from(text, "utf8"), Buffer.from(text, "utf16le")];
  const walk = (d) =>
    readdirSync(d, { withFileTypes: true }).some((e) => {
      const path = join(d, e.name);
      if (e.isDirectory()) return walk(path);
      if (!e.isFile()) return false;
      const bytes = readFileSync(path);
      return needles.some((n) => bytes.includes(n));
    });
  return existsSync(dir) && walk(dir);
}

// The texts of elements matching `selector`, in document order.
const texts = (page, selector) =>
  page.evaluate((sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent.trim()), selector);
const view = (page) => page.evaluate(() => document.querySelector("[data-view]")?.getAttribute("data-view") ?? null);
const waitForView = (page, name) => page.waitFor((v) => document.querySelector(`[data-view="${v}"]`) !== null, name);

async function clearAndType(page, selector, text) {
  await page.command("POST", `/element/${await page.element(selector)}/clear`, {});
  await page.type(selector, text);
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).value, selector), text, selector);
}

// A real click on the option of a select, then the select's value as the page sees it.
async function choose(page, select, value) {
  // In the middle of the scrolling body, clear of the footer's Save button.
  await page.evaluate((sel) => document.querySelector(sel).scrollIntoView({ block: "center" }), select);
  await page.click(`${select} option[value="${value}"]`);
  await page.waitFor((sel, v) => document.querySelector(sel)?.value === v, select, value);
}

test("a new user: sign-in, folders found, a session uploaded, English kept, a hint in the overlay", async (t) => {
  assert.ok(LAP_DRIVER, "KV_LAP_DRIVER is not set");
  const service = await startService(DEMO_ANSWERS);
  t.after(() => service.stop());
  const home = await makeHome();
  const telemetry = join(home.home, PROTON_TELEMETRY);
  mkdirSync(telemetry, { recursive: true });
  // The test ring's coaching pack waits in the cache, as after an earlier download.
  mkdirSync(join(home.appData, "coaching_packs"), { recursive: true });
  writeFileSync(join(home.appData, "coaching_packs", "test_ring.v1.json"), TEST_RING_PACK);

  // --- First start: no settings yet, the user's locale Portuguese.
  let program = await startProgram({ home, locale: "pt_BR.UTF-8" });
  t.after(() => program.stop());
  let page = program.page;
  await waitForView(page, "login");
  assert.equal(await page.evaluate(() => document.querySelector(".login-submit").textContent.trim()), "Entrar");

  // --- Sign in against the fake service: its address in the advanced section, then the code.
  await page.type("#login-email", "piloto@example.com");
  await page.type("#login-password", "segredo-de-teste");
  await page.click(".login-advanced-toggle");
  await page.waitFor(() => document.querySelector("#login-api-url") !== null);
  await clearAndType(page, "#login-api-url", service.baseUrl);
  await page.click(".login-submit");
  await page.waitFor(() => document.querySelector("#login-code") !== null);
  const shownCode = (await texts(page, ".login-dev__code"))[0];
  assert.equal(shownCode, "246810", "the development code the service sent is shown");
  await page.type("#login-code", shownCode);
  await page.click(".login-code-step .login-submit");

  // --- The dashboard, with no folder yet: the set-up banner names both simulators.
  await waitForView(page, "dashboard");
  await page.waitFor(() => document.querySelector(".dash-header__user")?.textContent === "Piloto Teste");
  await page.waitFor(() => document.querySelector(".setup-banner") !== null);
  const banner = (await texts(page, ".setup-banner"))[0];
  assert.match(banner, /ACC e iRacing estão ativos, mas ainda não há pasta monitorada/);
  // The window takes the dashboard's size once the view has changed: after the page has seen it.
  await page.waitFor(() => innerWidth === 900 && innerHeight === 650);
  const rect = await page.windowRect();
  assert.deepEqual([rect.width, rect.height], [900, 650]);
  assert.equal(home.readJson("settings.json")?.settings?.api_base_url, service.baseUrl);

  // --- Settings: the detection runs by itself, finds iRacing in the Proton prefix, not ACC.
  await page.click(".setup-banner__button");
  await waitForView(page, "settings");
  await page.waitFor(() => document.querySelector('[aria-labelledby="sim-paths-modal-title"]') !== null);
  const dialog = await page.evaluate(() => ({
    title: document.getElementById("sim-paths-modal-title").textContent,
    rows: [...document.querySelectorAll(".settings-modal__name")].map((e) => e.textContent),
    intro: document.querySelector(".settings-modal__intro").textContent,
  }));
  assert.equal(dialog.title, "Pastas de telemetria não encontradas");
  assert.deepEqual(dialog.rows, ["Assetto Corsa Competizione"]);
  assert.match(dialog.intro, /^Não foi possível localizar automaticamente a pasta abaixo\./);
  assert.deepEqual(await texts(page, ".settings-section [role=status]"), [
    "Pastas detectadas — confira abaixo e clique em Salvar.",
  ]);
  await page.click(".settings-modal__foot .btn-primary"); // "Continuar"
  await page.waitFor(() => document.querySelector('[aria-labelledby="sim-paths-modal-title"]') === null);
  const irField = '.settings-sim-card[data-sim="iR"] input[type=text]';
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).value, irField), telemetry);

  // --- AMS2 on shows the coach card; the coach in text mode; save; back on the dashboard.
  assert.equal(await page.evaluate(() => document.querySelector(".settings-coach-card")), null);
  await page.click('.settings-sim-card[data-sim="AMS2"] .kv-switch');
  await page.waitFor(() => document.querySelector(".settings-coach-card select") !== null);
  await choose(page, ".settings-coach-card select", "text");
  assert.deepEqual(await texts(page, ".settings-coach-card [data-testid=coach-state]"), [
    "Coach inativo — escolha texto/voz e clique Salvar.",
  ]);
  await page.click(".settings-save");
  await page.waitFor(() => document.querySelector(".settings-save")?.textContent === "Salvo!");
  await waitForView(page, "dashboard");
  const saved = home.readJson("settings.json").settings;
  assert.deepEqual(
    [saved.iracing_watch_path, saved.acc_watch_path, saved.ams2_enabled, saved.coach_mode],
    [telemetry, null, true, "text"],
  );
  await program.waitForLog(`iRacing: Watching "${telemetry}"`);
  await program.waitForLog("live coach arrancado com sucesso");
  // Only ACC, still on and without a folder, is left in the set-up banner.
  await page.waitFor(() => /ACC está ativo, mas ainda não há pasta monitorada/.test(document.querySelector(".setup-banner")?.textContent));

  // --- A finished session dropped into the folder is uploaded and shown in the feed.
  const bytes = createHash("sha256").update("lap data").digest().toString("hex").repeat(512);
  const file = join(telemetry, `${SESSION}.ibt`);
  writeFileSync(file, bytes);
  const anHourAgo = new Date(Date.now() - 3600_000);
  utimesSync(file, anHourAgo, anHourAgo);
  await until(`"Upload concluído: ${SESSION}" in the feed`, UPLOAD_TIMEOUT, async () =>
    (await texts(page, '.feed-row[data-kind="success"] .feed-row__message')).includes(`Upload concluído: ${SESSION}`),
  );
  const uploads = service.requests().filter((r) => r.target === "/api/client/v1/uploads/iracing-ibt");
  assert.equal(uploads.length, 1);
  assert.deepEqual(
    uploads[0].parts.filter((p) => p.name === "ibt").map((p) => [p.name, p.length, p.sha256]),
    [["ibt", bytes.length, createHash("sha256").update(bytes).digest("hex")]],
  );

  // --- English, chosen in the settings, applies at once and stays after a restart.
  await page.click('.dash-icon-button[aria-label="Configurações"]');
  await waitForView(page, "settings");
  // A new visit detects again, and ACC is still missing: the dialog comes back; its cross closes it.
  await page.waitFor(() => document.querySelector('[aria-labelledby="sim-paths-modal-title"]') !== null);
  await page.click('.settings-modal__head button[aria-label="Fechar"]');
  await page.waitFor(() => document.querySelector('[aria-labelledby="sim-paths-modal-title"]') === null);
  await choose(page, ".settings-language select", "en");
  await page.waitFor(() => document.querySelector(".settings-header__title")?.textContent === "Settings");
  await until('ui_locale "en" in settings.json', 30_000, () => home.readJson("settings.json")?.settings?.ui_locale === "en");
  // The page keeps its language in the web view's local storage: once that is on disk, the program
  // is ended and started again.
  await until("the language in the local storage on disk", 30_000, () => onDisk(join(home.appData, "webkit"), "velmora_locale"));
  await program.stop({ keepHome: true });

  // The log file goes on across runs: this run's lines start at `restartAt`.
  const restartAt = program.log().length;
  program = await startProgram({ home, locale: "pt_BR.UTF-8" });
  const logOfThisRun = (text) => until(`"${text}" in the log`, 30_000, () => program.log().slice(restartAt).includes(text));
  page = program.page;
  await waitForView(page, "dashboard"); // the stored sign-in holds
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".title-bar__button")].map((b) => b.getAttribute("aria-label"))), [
    "Minimize window",
    "Maximize window",
    "Close window",
  ]);
  // The dashboard's header buttons come with its first data; wait for them rather than sample once.
  await page.waitFor(() => document.querySelector('.dash-icon-button[aria-label="Settings"]') !== null);

  // --- A lap of the test ring through the game's shared-memory object: a hint in the overlay.
  await logOfThisRun("live coach arrancado com sucesso");
  const main = await page.command("GET", "/window");
  const overlay = await until("the overlay's window", 30_000, async () =>
    (await page.command("GET", "/window/handles")).find((h) => h !== main),
  );
  await page.command("POST", "/window", { handle: overlay });
  assert.equal(await page.evaluate(() => location.pathname), "/overlay.html");
  assert.equal(await page.evaluate(() => document.querySelector(".live-overlay")), null, "nothing shown before the lap");
  // The game starts writing its object: one lap, then the car parks.
  const driver = spawn(LAP_DRIVER, [home.gameShmName], { stdio: ["pipe", "ignore", "inherit"] });
  t.after(() => driver.stdin.end());
  const seen = [];
  await until("a hint about Curva 1 in the overlay", 90_000, async () => {
    const shown = await page.evaluate(() => {
      const box = document.querySelector(".live-overlay--visible");
      return box ? [box.querySelector(".live-overlay__headline").innerText, box.querySelector(".live-overlay__action").innerText] : null;
    });
    if (shown && JSON.stringify(seen.at(-1)) !== JSON.stringify(shown)) seen.push(shown);
    return seen.some(([headline]) => headline === "CURVA 1");
  });
  // In English, as the pages are: the greeting with the driver's first name, then the lap's advice.
  assert.deepEqual(
    seen.find(([headline]) => headline === "RACE ENGINEER"),
    ["RACE ENGINEER", "Piloto, I'm here to help you."],
    JSON.stringify(seen),
  );
  assert.match(seen.at(-1)[1], /^Brake earlier/, JSON.stringify(seen));
  const windows = await page.command("GET", "/window/handles");
  assert.equal(windows.length, 2);
  await page.command("POST", "/window", { handle: main });
  assert.equal(await view(page), "dashboard");
});
