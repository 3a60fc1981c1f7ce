// The built settings page in headless Chromium, signed in through a stand-in for the shell's page
// bridge: the shell's own user script over a recording message handler (shaped as WebKit's) whose
// answers each test scripts, and which can hold an answer until the test releases it.
//   node settings_page.mjs <built pages folder>
import assert from "node:assert/strict";
import { test } from "node:test";
import { flush, pagesInChromium, userScript } from "./pages.mjs";

const pages = pagesInChromium();

const STORED = {
  api_base_url: "https://api.example.test",
  acc_enabled: true,
  acc_watch_path: null,
  iracing_enabled: true,
  iracing_watch_path: null,
  ams2_enabled: false,
  coach_mode: "off",
  ui_locale: "pt",
  start_on_boot: true,
  minimize_to_tray: true,
  show_notifications: true,
};
const ACC_MISSING = { id: "acc", name: "Assetto Corsa Competizione", hint: "Pasta MoTeC do ACC (contém arquivos .ld e .ldx)." };
const IR_MISSING = { id: "iracing", name: "iRacing", hint: "Pasta telemetry do iRacing (arquivos .ibt)." };
const USER = { id: 1, email: "piloto@example.com", name: "Piloto", username: null, workspace_id: null };

const ok = (value = null) => ({ ok: true, value });
const refused = (error) => ({ ok: false, error });

// Answers every page of the main window needs to reach the settings page signed in.
function baseAnswers(settings) {
  return {
    cmd_validate_session: ok({ success: true, user: USER }),
    cmd_get_current_user: ok(USER),
    cmd_get_settings: ok(settings),
    cmd_get_sync_status: ok({ is_connected: true, simulators: [], pending_uploads: 0, total_uploaded_session: 0 }),
    cmd_get_upload_history: ok([]),
    cmd_set_ui_locale: ok("pt"),
    cmd_live_available: ok(true),
    cmd_live_status: ok(false),
    cmd_detect_sim_paths: ok({ acc: null, iracing: null, missing: [] }),
    "plugin:window|is_maximized": ok(false),
  };
}

// A signed-in main window on the settings page, its timers on a clock the test moves.
async function openSettings({ settings = STORED, answers = {}, languages = ["pt-BR", "pt"] } = {}) {
  const context = await pages.browser.newContext({ locale: languages[0], viewport: { width: 900, height: 650 } });
  await context.addInitScript((list) => {
    Object.defineProperty(navigator, "languages", { get: () => list });
  }, languages);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(
    ({ script, answers }) => {
      // answers[cmd]: an envelope, a list of envelopes used in turn (the last one stays), or
      // "hold": the call waits in `held` until the test releases it.
      const posted = [];
      const handlers = {};
      const held = [];
      let nextId = 1;
      window.__mock = { posted, handlers, held, answers };
      new Function("answer", script)((raw) => {
        const { msg } = raw;
        posted.push({ cmd: msg.cmd, args: msg.args });
        if (msg.cmd === "plugin:event|listen") {
          handlers[msg.args.event] = msg.args.handler;
          return Promise.resolve(JSON.stringify({ ok: true, value: nextId++ }));
        }
        let answer = window.__mock.answers[msg.cmd];
        if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
        if (answer === "hold") {
          return new Promise((resolve) => held.push({ cmd: msg.cmd, args: msg.args, resolve }));
        }
        return Promise.resolve(JSON.stringify(answer ?? { ok: true, value: null }));
      });
    },
    { script: userScript("main"), answers: { ...baseAnswers(settings), ...answers } },
  );
  await page.goto(`${pages.origin}/index.html`);
  // Signed in, the start-up check moves the window to the dashboard; from there to the settings.
  await page.waitForFunction(() => location.hash === "#/");
  await clearPosted(page);
  await page.evaluate(() => (location.hash = "#/settings"));
  await page.getByRole("heading", { name: /Configurações|Settings|Configuración|Impostazioni/ }).waitFor();
  await flush(page, 5);
  return { page, context, errors };
}

const clearPosted = (page) => page.evaluate(() => (window.__mock.posted.length = 0));
const posted = (page, filter = () => true) =>
  page.evaluate(() => window.__mock.posted).then((list) => list.filter(filter));
const cmds = (page) => posted(page).then((list) => list.map((p) => p.cmd));
const setAnswer = (page, cmd, answer) =>
  page.evaluate(({ cmd, answer }) => (window.__mock.answers[cmd] = answer), { cmd, answer });
// Releases the held call of `cmd` that was made `index`-th (0: the first still held).
async function release(page, cmd, envelope, index = 0) {
  await page.evaluate(
    ({ cmd, envelope, index }) => {
      const waiting = window.__mock.held.filter((h) => h.cmd === cmd);
      const call = waiting[index];
      if (!call) throw new Error(`no held call of ${cmd}`);
      window.__mock.held.splice(window.__mock.held.indexOf(call), 1);
      call.resolve(JSON.stringify(envelope));
    },
    { cmd, envelope, index },
  );
  await flush(page);
}

const dialog = (page) => page.getByRole("dialog", { name: "Pastas de telemetria não encontradas" });
const card = (page, name) => page.locator(".settings-sim-card").filter({ hasText: name });
// A click on the drawn switch (its checkbox is visually hidden), then its state as announced.
async function flipSwitch(scope, name, expected) {
  await scope.locator(".kv-switch").first().click();
  assert.equal(await scope.getByRole("checkbox", { name }).isChecked(), expected, name);
}
const saveButton = (page) => page.locator(".settings-save");
const notice = (page) => page.locator(".settings-section").filter({ has: page.locator("#settings-simulators") }).getByRole("status");

test("a first visit with folders missing detects once and opens the dialog; its rows follow the typing rule", async () => {
  const { page, context, errors } = await openSettings({
    answers: { cmd_detect_sim_paths: ok({ acc: null, iracing: null, missing: [ACC_MISSING, IR_MISSING] }) },
  });
  const detects = await posted(page, (p) => p.cmd === "cmd_detect_sim_paths");
  assert.deepEqual(detects.map((p) => p.args), [
    { payload: { acc_enabled: true, iracing_enabled: true, acc_watch_path: null, iracing_watch_path: null } },
  ]);
  assert.equal(await notice(page).innerText(), "Detecção concluída — algumas pastas não foram encontradas.");

  const d = dialog(page);
  await d.waitFor();
  assert.deepEqual(await d.locator(".settings-modal__name").allInnerTexts(), ["Assetto Corsa Competizione", "iRacing"]);
  assert.deepEqual(await d.locator(".settings-modal__hint").allInnerTexts(), [ACC_MISSING.hint, IR_MISSING.hint]);
  assert.match(await d.locator(".settings-modal__intro").innerText(), /^Não foi possível localizar automaticamente as pastas abaixo\./);

  // Blanks keep the row; one non-blank character removes it and stays in the card's field.
  const accRow = d.locator('[data-sim-id="acc"] input');
  await accRow.fill("  ");
  assert.equal(await d.locator(".settings-modal__row").count(), 2);
  await accRow.fill("  /m");
  await flush(page);
  assert.equal(await d.locator(".settings-modal__row").count(), 1);
  assert.match(await d.locator(".settings-modal__intro").innerText(), /^Não foi possível localizar automaticamente a pasta abaixo\./);
  assert.equal(await card(page, "Assetto Corsa Competizione").locator("input[type=text]").inputValue(), "  /m");

  // A click beside the card and a key press leave it open; the close cross closes it.
  await page.mouse.click(5, 640);
  await page.keyboard.press("Escape");
  await flush(page);
  assert.equal(await d.count(), 1);
  await d.getByRole("button", { name: "Fechar" }).click();
  await flush(page);
  assert.equal(await d.count(), 0);

  // Emptying the card's field stores null: the save sends it so.
  await card(page, "Assetto Corsa Competizione").locator("input[type=text]").fill("");
  await saveButton(page).click();
  await flush(page);
  const saves = await posted(page, (p) => p.cmd === "cmd_save_settings");
  assert.deepEqual(saves.map((p) => p.args.settings), [{ ...STORED }]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the folder picker: titled per simulator; a chosen folder fills the field, a cancel changes nothing", async () => {
  const { page, context } = await openSettings({
    settings: { ...STORED, acc_watch_path: "/acc", iracing_watch_path: "/ir" },
    answers: { "plugin:dialog|open": [ok("/picked/telemetry"), ok(null)] },
  });
  assert.equal(await dialog(page).count(), 0);
  const ir = card(page, "iRacing");
  await ir.getByRole("button", { name: "Procurar" }).click();
  await flush(page);
  const opens = await posted(page, (p) => p.cmd === "plugin:dialog|open");
  assert.deepEqual(opens.map((p) => p.args), [
    { options: { directory: true, multiple: false, title: "Selecionar pasta telemetry (iRacing)" } },
  ]);
  assert.equal(await ir.locator("input[type=text]").inputValue(), "/picked/telemetry");
  const acc = card(page, "Assetto Corsa Competizione");
  await acc.getByRole("button", { name: "Procurar" }).click();
  await flush(page);
  assert.equal((await posted(page, (p) => p.cmd === "plugin:dialog|open"))[1].args.options.title, "Selecionar pasta MoTeC (ACC)");
  assert.equal(await acc.locator("input[type=text]").inputValue(), "/acc");
  await context.close();
});

test("detection by the button: the found feedback and a folder filled for a simulator that is off", async () => {
  const { page, context } = await openSettings({
    settings: { ...STORED, acc_enabled: false, iracing_watch_path: "/ir" },
    answers: { cmd_detect_sim_paths: "hold" },
  });
  assert.equal(await notice(page).count(), 0);
  const button = page.getByRole("button", { name: "Auto-detectar" });
  await button.click();
  await flush(page);
  assert.equal(await page.getByRole("button", { name: "Detectando…" }).isDisabled(), true);
  assert.equal(await notice(page).innerText(), "Procurando pastas de telemetria…");
  // Edits made while it runs are replaced by the detection's copy.
  await page.locator("#settings-api-url").fill("https://typed.test");
  await release(page, "cmd_detect_sim_paths", ok({ acc: "/found/motec", iracing: null, missing: [] }));
  assert.equal(await notice(page).innerText(), "Pastas detectadas — confira abaixo e clique em Salvar.");
  assert.equal(await page.locator("#settings-api-url").inputValue(), STORED.api_base_url);
  assert.equal(await card(page, "Assetto Corsa Competizione").locator("input[type=text]").count(), 0);
  await flipSwitch(card(page, "Assetto Corsa Competizione"), "Ativar Assetto Corsa Competizione", true);
  assert.equal(await card(page, "Assetto Corsa Competizione").locator("input[type=text]").inputValue(), "/found/motec");
  assert.equal(await card(page, "iRacing").locator("input[type=text]").inputValue(), "/ir");
  await context.close();
});

test("a refused save shows its text in a message box that never blocks the page, and stops there", async () => {
  const { page, context, errors } = await openSettings({
    settings: { ...STORED, acc_watch_path: "/acc", iracing_watch_path: "/ir" },
    answers: { cmd_save_settings: refused("URL da API não pode estar vazia"), "plugin:dialog|message": "hold" },
  });
  await page.locator("#settings-api-url").fill("   ");
  await clearPosted(page);
  await saveButton(page).click();
  await flush(page);
  assert.deepEqual(await cmds(page), ["cmd_save_settings", "plugin:dialog|message"]);
  const [save, box] = await posted(page);
  assert.equal(save.args.settings.api_base_url, "   ");
  assert.deepEqual(box.args, { message: "URL da API não pode estar vazia" });
  // The box is still open (its answer held) and the page goes on.
  assert.equal(await saveButton(page).isEnabled(), true);
  assert.equal(await saveButton(page).innerText(), "Salvar configurações");
  await page.clock.runFor(5000);
  await flush(page);
  assert.equal(await page.evaluate(() => location.hash), "#/settings");
  assert.equal(await page.locator("#settings-api-url").inputValue(), "   ");
  assert.deepEqual(errors, []);
  await context.close();
});

test("a refused live-coach apply is shown, the save counts: Salvo!, no new check, back to / after 2,000 ms", async () => {
  const { page, context } = await openSettings({
    settings: { ...STORED, acc_watch_path: "/acc", iracing_watch_path: "/ir" },
    answers: { cmd_live_apply_settings: refused("live coach ainda a parar — tente de novo") },
  });
  const consoleLines = [];
  page.on("console", (m) => consoleLines.push(m.text()));
  await clearPosted(page);
  await saveButton(page).click();
  await flush(page);
  assert.deepEqual(await cmds(page), ["cmd_save_settings", "cmd_live_apply_settings", "plugin:dialog|message"]);
  assert.deepEqual((await posted(page))[2].args, { message: "live coach ainda a parar — tente de novo" });
  assert.ok(consoleLines.some((l) => l.startsWith("live coach apply:")), consoleLines.join("\n"));
  assert.equal(await saveButton(page).innerText(), "Salvo!");
  assert.equal(await saveButton(page).isEnabled(), true);
  await page.clock.runFor(1999);
  await flush(page);
  assert.equal(await page.evaluate(() => location.hash), "#/settings");
  await page.clock.runFor(1);
  await flush(page);
  assert.equal(await page.evaluate(() => location.hash), "#/");
  await context.close();
});

test("the coach card follows the form; a save checks the coach again; a second save starts a second timer", async () => {
  const { page, context } = await openSettings({
    settings: { ...STORED, acc_watch_path: "/acc", iracing_watch_path: "/ir" },
    answers: { cmd_live_status: [ok(false), ok(true)] },
  });
  assert.equal(await page.getByText("Coach em tempo real (AMS2)").count(), 0);
  const ams2 = card(page, "Automobilista 2");
  await flipSwitch(ams2, "Ativar Automobilista 2", true);
  await flush(page);
  assert.match(await ams2.innerText(), /Shared Memory/);
  const coach = page.locator(".settings-coach-card");
  assert.equal(await coach.locator("[data-testid=coach-state]").count(), 0); // mode off
  await coach.locator("select").selectOption("text");
  await flush(page);
  assert.equal(await coach.locator("[data-testid=coach-state]").innerText(), "Coach inativo — escolha texto/voz e clique Salvar.");

  await clearPosted(page);
  await saveButton(page).click();
  await flush(page);
  assert.deepEqual(await cmds(page), ["cmd_save_settings", "cmd_live_apply_settings", "cmd_live_available", "cmd_live_status"]);
  const sent = (await posted(page))[0].args.settings;
  assert.deepEqual(sent, { ...STORED, acc_watch_path: "/acc", iracing_watch_path: "/ir", ams2_enabled: true, coach_mode: "text" });
  assert.equal(
    await coach.locator("[data-testid=coach-state]").innerText(),
    "Coach ativo — a janela aparece só quando há uma dica (arraste para mover).",
  );
  // Off again hides the card but keeps the mode in the form.
  await flipSwitch(ams2, "Ativar Automobilista 2", false);
  await flush(page);
  assert.equal(await coach.count(), 0);
  await page.clock.runFor(1000);
  await saveButton(page).click();
  await flush(page);
  const saves = await posted(page, (p) => p.cmd === "cmd_save_settings");
  assert.equal(saves.at(-1).args.settings.coach_mode, "text");
  assert.equal(saves.at(-1).args.settings.ams2_enabled, false);
  // The first timer ends 2 s after the first save; the second one still runs out later.
  await page.clock.runFor(1000);
  await flush(page);
  assert.equal(await page.evaluate(() => location.hash), "#/");
  await page.evaluate(() => (location.hash = "#/settings"));
  await page.getByRole("heading", { name: "Configurações" }).waitFor();
  await page.clock.runFor(1000);
  await flush(page);
  assert.equal(await page.evaluate(() => location.hash), "#/");
  await context.close();
});

test("a language change re-enters the page: the newest load wins, unsaved edits go; a choice keeping the language keeps them", async () => {
  const { page, context } = await openSettings({
    settings: { ...STORED, acc_watch_path: "/acc", iracing_watch_path: "/ir" },
  });
  const language = page.locator(".settings-language select");
  assert.equal(await language.inputValue(), "auto");
  assert.deepEqual(await language.locator("option").allInnerTexts(), [
    "Automático (sistema)",
    "Português (Brasil)",
    "English",
    "Español",
    "Italiano",
  ]);

  // "auto" already resolves to Portuguese: choosing Portuguese changes nothing on the page.
  await page.locator("#settings-api-url").fill("https://edited.test");
  await clearPosted(page);
  await language.selectOption("pt");
  await flush(page);
  assert.deepEqual(await cmds(page), []);
  assert.equal(await page.locator("#settings-api-url").inputValue(), "https://edited.test");

  // Two changes while the loads are held: the second load answers first, the first one late.
  await setAnswer(page, "cmd_get_settings", "hold");
  await language.selectOption("en");
  await flush(page);
  await page.locator(".settings-language select").selectOption("es");
  await flush(page);
  const locales = await posted(page, (p) => p.cmd === "cmd_set_ui_locale");
  assert.deepEqual(locales.map((p) => p.args), [{ locale: "en" }, { locale: "es" }]);
  assert.equal(await page.getByRole("heading", { name: "Configuración" }).count(), 1);
  // The page stays shown while its loads run.
  assert.equal(await page.locator("#settings-api-url").inputValue(), "https://edited.test");
  await release(page, "cmd_get_settings", ok({ ...STORED, api_base_url: "https://second.test", acc_watch_path: "/acc", iracing_watch_path: "/ir" }), 1);
  await release(page, "cmd_get_settings", ok({ ...STORED, api_base_url: "https://first.test", acc_watch_path: "/acc", iracing_watch_path: "/ir" }), 0);
  assert.equal(await page.locator("#settings-api-url").inputValue(), "https://second.test");
  assert.equal(await page.evaluate(() => localStorage.getItem("velmora_locale")), "es");
  // No second automatic detection within the visit, and none was needed here.
  assert.equal((await posted(page, (p) => p.cmd === "cmd_detect_sim_paths")).length, 0);
  await context.close();
});
