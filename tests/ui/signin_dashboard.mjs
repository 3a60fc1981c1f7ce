// The built main page's sign-in and dashboard in headless Chromium, through a stand-in for the
// shell's page bridge: the shell's own user script over a recording message handler whose
// answers each test scripts (a value, an error, or held until the test releases it), and whose
// event listeners the test emits to as the core would.
//   node signin_dashboard.mjs <built pages folder>
import assert from "node:assert/strict";
import { test } from "node:test";
import { flush, pagesInChromium, userScript } from "./pages.mjs";

const pages = pagesInChromium();

// The core in the page: answers by command, held answers, listeners by id.
function installCore({ script, answers, held }) {
  const core = {
    posted: [],
    answers,
    held: Object.fromEntries(held.map((cmd) => [cmd, true])),
    pending: [],
    listeners: {},
    nextListener: 1,
  };
  window.__core = core;
  const envelope = (reply) =>
    JSON.stringify(reply && "error" in reply ? { ok: false, error: reply.error } : { ok: true, value: reply ? reply.value : null });
  const answer = (msg) => {
    if (msg.cmd === "plugin:event|listen") {
      const id = core.nextListener++;
      core.listeners[id] = { event: msg.args.event, handler: msg.args.handler };
      return { value: id };
    }
    if (msg.cmd === "plugin:event|unlisten") {
      delete core.listeners[msg.args.eventId];
      return { value: null };
    }
    const reply = core.answers[msg.cmd];
    return Array.isArray(reply) ? (reply.length > 1 ? reply.shift() : reply[0]) : reply;
  };
  new Function("answer", script)((raw) => {
    const { msg } = raw;
    core.posted.push({ cmd: msg.cmd, args: msg.args, at: Date.now() });
    if (core.held[msg.cmd]) {
      // Answered (and, for a listener, registered) when the test releases it.
      return new Promise((done) => core.pending.push({ cmd: msg.cmd, done: () => done(envelope(answer(msg))) }));
    }
    return Promise.resolve(envelope(answer(msg)));
  });
}

const user = { id: 7, email: "ana@example.com", name: "Ana Piloto", username: "ana", workspace_id: 2 };
const settings = {
  api_base_url: "https://kerbvane.app",
  acc_enabled: true,
  acc_watch_path: "/home/u/MoTeC",
  iracing_enabled: true,
  iracing_watch_path: "C:\\Users\\ana\\Documents\\iRacing\\telemetry",
  ams2_enabled: false,
  coach_mode: "off",
  ui_locale: "pt",
  start_on_boot: true,
  minimize_to_tray: true,
  show_notifications: true,
};
const sim = (id, name, short_name, color, status, watch_path, files_uploaded_session = 0, last_upload_at = null) => ({
  id,
  name,
  short_name,
  tier: "free",
  status,
  watch_path,
  files_uploaded_session,
  files_uploaded_total: files_uploaded_session,
  last_upload_at,
  logo_asset: null,
  color,
});
const status = (extra = {}) => ({
  is_connected: true,
  simulators: [
    sim("acc", "Assetto Corsa Competizione", "ACC", "#00D4FF", "active", "/home/u/MoTeC", 2, "2026-03-10T13:55:00.5Z"),
    sim("iracing", "iRacing", "iRacing", "#FF6B35", "active", settings.iracing_watch_path),
    sim("ams2", "Automobilista 2", "AMS2", "#27AE60", "disabled", "/home/u/.local/share/io.orvanta.client"),
  ],
  pending_uploads: 0,
  queued_uploads: 0,
  upload_in_progress: null,
  last_error: null,
  total_uploaded_session: 2,
  storage_quota_exhausted: false,
  ...extra,
});
const value = (v) => ({ value: v });
const signedOut = { success: false, user: null, error: "No session found" };

/**
 * A fresh main page at UTC-3 on a paused fake clock, Portuguese, its core answering `answers`
 * (command -> {value} | {error} | a list used in turn, the last one kept).
 */
async function openMain({ answers = {}, signedIn = false, held = [], size = { width: 900, height: 650 } } = {}) {
  const context = await pages.browser.newContext({ viewport: size, timezoneId: "America/Sao_Paulo", locale: "pt-BR" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.clock.install({ time: new Date("2026-03-10T15:00:00Z") });
  await page.clock.pauseAt(new Date("2026-03-10T15:00:01Z"));
  const all = {
    cmd_validate_session: value(signedIn ? { success: true, user, error: null } : signedOut),
    cmd_get_settings: value(settings),
    cmd_get_sync_status: value(status()),
    cmd_get_upload_history: value([]),
    cmd_retry_failed_uploads: value(0),
    "plugin:window|is_maximized": value(false),
    ...answers,
  };
  // The stored sign-in is confirmed once the login view is up, as a real check takes a while.
  const holding = signedIn ? [...held, "cmd_validate_session"] : held;
  await page.addInitScript(installCore, { script: userScript("main"), answers: all, held: holding });
  await page.addInitScript(() => localStorage.getItem("velmora_locale") ?? localStorage.setItem("velmora_locale", "pt"));
  await page.goto(`${pages.origin}/index.html`);
  await flush(page, 6);
  if (signedIn) await confirmSignIn(page);
  return { page, context, errors };
}

async function confirmSignIn(page) {
  await page.waitForSelector('[data-view="login"]');
  await release(page, "cmd_validate_session");
  await page.waitForSelector('[data-view="dashboard"]');
  await flush(page, 6);
}

const run = async (page, ms) => {
  await page.clock.runFor(ms);
  await flush(page, 6);
};
const posted = (page, filter = () => true) =>
  page.evaluate((f) => window.__core.posted.filter(new Function("p", `return (${f})(p)`)), filter.toString());
const commands = async (page) => (await posted(page, (p) => !p.cmd.startsWith("plugin:"))).map((p) => p.cmd);
const clearPosted = (page) => page.evaluate(() => (window.__core.posted.length = 0));
const setAnswer = (page, cmd, reply) => page.evaluate(([c, r]) => (window.__core.answers[c] = r), [cmd, reply]);
const hold = (page, cmd) => page.evaluate((c) => (window.__core.held[c] = true), cmd);
async function release(page, cmd) {
  await page.evaluate((c) => {
    const core = window.__core;
    core.held[c] = false;
    for (const p of core.pending.filter((p) => p.cmd === c)) p.done();
    core.pending = core.pending.filter((p) => p.cmd !== c);
  }, cmd);
  await flush(page, 6);
}
async function emit(page, event, payload) {
  await page.evaluate(
    ({ event, payload }) => {
      const found = Object.entries(window.__core.listeners).filter(([, l]) => l.event === event);
      if (found.length === 0) throw new Error(`no listener for ${event}`);
      for (const [id, l] of found) window.__KV_BRIDGE__.deliver(l.handler, JSON.stringify({ event, id: Number(id), payload }));
    },
    { event, payload },
  );
  await flush(page, 6);
}
const route = (page) => page.evaluate(() => location.hash);
const view = (page) => page.evaluate(() => (document.querySelector(".login-page") ? "login" : document.querySelector(".dashboard") ? "dashboard" : "other"));

async function signInForm(page, { email = "ana@example.com", password = "segredo", apiUrl } = {}) {
  await page.fill("#login-email", email);
  await page.fill("#login-password", password);
  if (apiUrl !== undefined) {
    await page.click(".login-advanced-toggle");
    await page.fill("#login-api-url", apiUrl);
  }
}
const submitText = (page) => page.locator(".login-submit").innerText();

const codeRequest = (extra = {}) => ({ success: false, user: null, error: null, mfa_required: true, email: "ana@example.com", ...extra });

test("sign-in outcomes: signed in, a code, an error, success without a user, no answer", async () => {
  const outcomes = [
    ["signed in", value({ success: true, user, error: null }), "dashboard", null],
    ["error from the service, as text", value({ success: false, user: null, error: "<b>Senha errada</b>" }), "login", "<b>Senha errada</b>"],
    ["success without user", value({ success: true, user: null, error: null }), "login", "Credenciais inválidas"],
    ["a code request without e-mail", value({ success: false, user: null, error: null, mfa_required: true }), "login", "Credenciais inválidas"],
    ["rejected", { error: "Command cmd_login not allowed by ACL" }, "login", "Erro de conexão com o servidor"],
  ];
  for (const [name, reply, expectedView, errorText] of outcomes) {
    const { page, context, errors } = await openMain({ answers: { cmd_login: reply } });
    assert.equal(await route(page), "#/login", name);
    await signInForm(page);
    await clearPosted(page);
    await page.click(".login-submit");
    await flush(page, 6);
    const [login] = await posted(page, (p) => p.cmd === "cmd_login");
    assert.deepEqual(login.args, { payload: { email: "ana@example.com", password: "segredo", api_url: "https://kerbvane.app" } }, name);
    assert.equal(await view(page), expectedView, name);
    if (errorText === null) {
      assert.equal(await route(page), "#/", name);
      assert.equal(await page.locator(".dash-header__user").innerText(), "Ana Piloto");
    } else {
      assert.equal(await page.locator(".login-error").textContent(), errorText, name);
      assert.equal(await page.locator(".login-error b").count(), 0, name);
    }
    assert.deepEqual(errors, [], name);
    await context.close();
  }
});

test("a code request: the code step with the development code; verify with the answer's e-mail", async () => {
  const { page, context } = await openMain({
    answers: { cmd_login: value(codeRequest({ email: "a***@example.com", dev_code: "04 29-17", dev_hint: "Código do log" })) },
  });
  await signInForm(page, { email: "ana@example.com" });
  await page.click(".login-submit");
  await flush(page, 6);
  assert.equal(await page.locator(".login-head__subtitle").innerText(), "Verificação em duas etapas");
  assert.equal(await page.locator(".login-sent").innerText(), "Enviamos um código de 6 dígitos para a***@example.com");
  assert.equal(await page.locator(".login-dev__code").innerText(), "04 29-17");
  assert.equal(await page.locator(".login-dev__hint").innerText(), "Código do log");
  // The development code goes in as it came; it is eight characters, so confirming waits.
  assert.equal(await page.inputValue("#login-code"), "04 29-17");
  assert.equal(await page.locator(".login-submit").isDisabled(), true);

  // Typing keeps the digits and the first six; Enter with fewer does nothing.
  await page.fill("#login-code", "");
  await page.locator("#login-code").pressSequentially("12-a 3");
  assert.equal(await page.inputValue("#login-code"), "123");
  await clearPosted(page);
  await page.press("#login-code", "Enter");
  await flush(page, 6);
  assert.deepEqual(await commands(page), []);
  await page.locator("#login-code").pressSequentially("4567");
  assert.equal(await page.inputValue("#login-code"), "123456");
  assert.equal(await page.locator(".login-submit").isDisabled(), false);

  // A code answered with a new code request is a wrong code.
  await setAnswer(page, "cmd_mfa_verify", [value(codeRequest()), value({ success: true, user, error: null })]);
  await page.press("#login-code", "Enter");
  await flush(page, 6);
  const [verify] = await posted(page, (p) => p.cmd === "cmd_mfa_verify");
  assert.deepEqual(verify.args, { payload: { email: "a***@example.com", code: "123456", api_url: "https://kerbvane.app" } });
  assert.equal(await page.locator(".login-error").innerText(), "Código inválido");

  // Accepted: the confirmation shows, input and button are disabled, the dashboard 600 ms later.
  await page.click(".login-submit");
  await flush(page, 6);
  assert.equal(await page.locator(".login-confirmed").innerText(), "Código confirmado — entrando…");
  assert.equal(await page.locator("#login-code").isDisabled(), true);
  assert.equal(await page.locator(".login-submit").isDisabled(), true);
  await run(page, 599);
  assert.equal(await view(page), "login");
  await run(page, 1);
  assert.equal(await view(page), "dashboard");
  await context.close();
});

test("the resend wait counts 60 to 1 on one timer; a resend uses the typed e-mail and password", async () => {
  const { page, context } = await openMain({ answers: { cmd_login: value(codeRequest({ email: "outro@example.com" })) } });
  await signInForm(page, { email: "ana@example.com", password: "pw 1" });
  await page.click(".login-submit");
  await flush(page, 6);
  const resend = page.locator(".login-resend");
  const state = async () => [await resend.innerText(), await resend.isDisabled()];
  assert.deepEqual(await state(), ["Reenviar em 60s", true]);
  await run(page, 1000);
  assert.deepEqual(await state(), ["Reenviar em 59s", true]);
  await run(page, 58000);
  assert.deepEqual(await state(), ["Reenviar em 1s", true]);
  await run(page, 1000);
  assert.deepEqual(await state(), ["Reenviar código", false]);

  // A successful resend: the typed values, a new development code into the field, 60 again.
  await setAnswer(page, "cmd_mfa_send", value(codeRequest({ dev_code: "654321" })));
  await clearPosted(page);
  await resend.click();
  await flush(page, 6);
  const [send] = await posted(page, (p) => p.cmd === "cmd_mfa_send");
  assert.deepEqual(send.args, { payload: { email: "ana@example.com", password: "pw 1", api_url: "https://kerbvane.app" } });
  assert.equal(await page.inputValue("#login-code"), "654321");
  assert.deepEqual(await state(), ["Reenviar em 60s", true]);

  // Back at 30 s left and signing in again: 60 again, counted by one timer (59 a second later).
  await run(page, 30000);
  await page.click(".login-back");
  await flush(page, 6);
  assert.equal(await page.inputValue("#login-email"), "ana@example.com");
  await page.click(".login-submit");
  await flush(page, 6);
  assert.deepEqual(await state(), ["Reenviar em 60s", true]);
  await run(page, 1000);
  assert.deepEqual(await state(), ["Reenviar em 59s", true]);

  // A failed resend starts no new wait and shows its error.
  await run(page, 59000);
  await setAnswer(page, "cmd_mfa_send", value({ success: false, user: null, error: "Muitas tentativas" }));
  await resend.click();
  await flush(page, 6);
  assert.deepEqual(await state(), ["Reenviar código", false]);
  assert.equal(await page.locator(".login-error").innerText(), "Muitas tentativas");
  await context.close();
});

test("the API address: sent as typed, checked only while the advanced section is open", async () => {
  const { page, context } = await openMain({
    answers: {
      cmd_get_settings: value({ ...settings, api_base_url: "  http://127.0.0.1:8123/  " }),
      cmd_login: value({ success: false, user: null, error: "x" }),
    },
  });
  const loginArgs = async () => (await posted(page, (p) => p.cmd === "cmd_login")).map((p) => p.args.payload.api_url);
  // The stored address, trimmed, replaces the default.
  await signInForm(page);
  await page.click(".login-advanced-toggle");
  assert.equal(await page.inputValue("#login-api-url"), "http://127.0.0.1:8123/");
  await page.fill("#login-api-url", "não é url");
  await page.click(".login-submit");
  await flush(page, 6);
  assert.deepEqual(await loginArgs(), []);
  assert.equal(await page.locator("#login-api-url").evaluate((e) => e.validity.typeMismatch), true);
  // Closed, the field is not checked and its value goes out unchanged.
  await page.click(".login-advanced-toggle");
  await page.click(".login-submit");
  await flush(page, 6);
  assert.deepEqual(await loginArgs(), ["não é url"]);
  await page.click(".login-advanced-toggle");
  await page.fill("#login-api-url", "");
  await page.click(".login-submit");
  await flush(page, 6);
  await page.fill("#login-api-url", "https://staging.kerbvane.app/api/");
  await page.click(".login-submit");
  await flush(page, 6);
  assert.deepEqual(await loginArgs(), ["não é url", "", "https://staging.kerbvane.app/api/"]);
  // A malformed e-mail is the field's own check.
  await page.fill("#login-email", "ana@");
  await page.click(".login-submit");
  await flush(page, 6);
  assert.equal((await loginArgs()).length, 3);
  await context.close();
});

test("while the start-up check runs the submit button is disabled and reads Entrando…", async () => {
  const { page, context } = await openMain({ held: ["cmd_validate_session"] });
  await signInForm(page);
  assert.equal(await submitText(page), "Entrando…");
  assert.equal(await page.locator(".login-submit").isDisabled(), true);
  await release(page, "cmd_validate_session");
  assert.equal(await submitText(page), "Entrar");
  assert.equal(await page.locator(".login-submit").isDisabled(), false);
  await context.close();
});

test("a password is a password input drawn as discs while hidden, a text input while shown; the toggle keeps focus, caret and width", async () => {
  const { page, context } = await openMain();
  await page.fill("#login-password", "segredo");
  const field = page.locator("#login-password");
  const toggle = page.locator(".password-field__toggle");
  const state = () =>
    field.evaluate((e) => [e.type, getComputedStyle(e).webkitTextSecurity, document.activeElement === e, e.selectionStart, e.getBoundingClientRect().width]);
  const toggleState = async () => [await toggle.getAttribute("aria-pressed"), await toggle.getAttribute("aria-label")];
  await field.focus();
  await field.evaluate((e) => e.setSelectionRange(3, 3));
  const [, , , , width] = await state();
  assert.deepEqual(await state(), ["password", "disc", true, 3, width]);
  assert.deepEqual(await toggleState(), ["false", "Mostrar senha"]);
  await toggle.click();
  assert.deepEqual(await state(), ["text", "none", true, 3, width]);
  assert.deepEqual(await toggleState(), ["true", "Ocultar senha"]);
  await toggle.click();
  assert.deepEqual(await state(), ["password", "disc", true, 3, width]);
  assert.deepEqual(await toggleState(), ["false", "Mostrar senha"]);
  assert.equal(await field.inputValue(), "segredo");
  await context.close();
});

const bundle = (session_name, sim_id = "acc") => ({
  sim_id,
  session_name,
  primary_file: `/home/u/MoTeC/${session_name}.ld`,
  secondary_file: `/home/u/MoTeC/${session_name}.ldx`,
  detected_at: "2026-03-10T14:59:00Z",
});

test("the dashboard: cards, counts, history at local time, and the feed of a scripted event sequence", async () => {
  const history = [
    { sim_id: "acc", session_name: "monza_q", status: "completed", attempts: 1, failure_reason: null, created_at: "2026-03-10 13:55:00" },
    { sim_id: "iracing", session_name: "spa_r", status: "unavailable", attempts: 1, failure_reason: "x", created_at: "2026-03-10 12:00:30" },
  ];
  const { page, context, errors } = await openMain({ signedIn: true, answers: { cmd_get_upload_history: value(history) } });
  assert.equal(await view(page), "dashboard");
  assert.equal(await page.locator(".dash-pill").innerText(), "Online");
  const cards = await page.locator(".sim-card").evaluateAll((cards) =>
    cards.map((c) => [c.querySelector(".sim-card__tile").textContent, c.querySelector(".sim-card__label").textContent, c.querySelector(".sim-card__last").textContent, c.querySelector(".sim-card__folder")?.textContent ?? null]),
  );
  assert.deepEqual(cards, [
    ["ACC", "Ativo", "10/03/2026, 10:55", "u/MoTeC"],
    ["iR", "Ativo", "Nunca", "iRacing/telemetry"],
    ["AMS2", "Desativado", "Nunca", null],
  ]);
  const rows = () => page.locator(".feed-row .feed-row__message").allInnerTexts();
  assert.deepEqual(await rows(), ["monza_q (concluído)", "spa_r (falhou)"]);
  // Zoneless UTC times of the queue, shown at UTC-3.
  assert.deepEqual(await page.locator(".feed-row time").allInnerTexts(), ["10/03, 10:55", "10/03, 09:00"]);
  assert.deepEqual(await page.locator(".stat-cell__value").allInnerTexts(), ["2", "0"]);

  // Each refresh an event starts reads a status where the upload is still going.
  await setAnswer(page, "cmd_get_sync_status", value(status({ pending_uploads: 1 })));
  const sequence = [
    ["sync:new_file_detected", bundle("imola_r1")],
    ["sync:upload_queued", { session_name: "imola_r1", sim_id: "acc" }],
    ["sync:upload_started", bundle("imola_r1")],
    ["sync:upload_progress", { session_name: "imola_r1", message: "Processando telemetria no servidor…" }],
    ["sync:upload_progress", { session_name: "imola_r1", message: "" }],
    ["sync:upload_completed", { bundle: bundle("imola_r1"), response: { status: "processed" } }],
    ["sync:upload_failed", { bundle: bundle("<img src=x onerror=window.__hacked=1>", "iracing"), error: "Erro: armazenamento do workspace cheio", permanent: true }],
    ["sync:status_changed", { pending_uploads: 0, upload_in_progress: null, queued_uploads: 0 }],
    ["sync:batch_completed", { total_uploaded_session: 3 }],
  ];
  const lastActivities = [];
  for (const [event, payload] of sequence) {
    await emit(page, event, payload);
    lastActivities.push(await page.locator(".last-activity").getAttribute("title"));
  }
  assert.deepEqual(lastActivities, [
    "Detectado: imola_r1",
    "Na fila: imola_r1",
    "Enviando: imola_r1…",
    "Processando telemetria no servidor…",
    "Processando telemetria no servidor…",
    "Enviado: imola_r1",
    "Capacidade de upload esgotada — exclua sessões antigas no site ou faça upgrade de plano.",
    "Capacidade de upload esgotada — exclua sessões antigas no site ou faça upgrade de plano.",
    "Sincronização concluída — 3 enviado(s)",
  ]);
  // Six live rows (newest first), then the history.
  assert.deepEqual(await rows(), [
    "Sincronização concluída — 3 arquivo(s) enviado(s)",
    "Capacidade de upload esgotada — exclua sessões antigas no site ou faça upgrade de plano.",
    "Upload concluído: imola_r1",
    "Upload iniciado: imola_r1",
    "Na fila de upload: imola_r1",
    "Arquivo detectado: imola_r1",
    "monza_q (concluído)",
    "spa_r (falhou)",
  ]);
  assert.deepEqual(await page.locator(".feed-row:not(.feed-row--history) .sim-badge").allInnerTexts(), ["IRACING", "ACC", "ACC", "ACC", "ACC"]);
  assert.deepEqual(await page.locator(".stat-cell__value").allInnerTexts(), ["3", "1"]);
  assert.equal(await page.evaluate(() => window.__hacked), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the dashboard's header, counts and set-up banner follow the status and the settings", async () => {
  const { page, context } = await openMain({
    signedIn: true,
    answers: {
      cmd_validate_session: value({ success: true, user: { ...user, name: "" }, error: null }),
      cmd_get_settings: value({ ...settings, acc_watch_path: "  " }),
      cmd_get_sync_status: value(status({ is_connected: false, pending_uploads: 1, upload_in_progress: "nurburgring_24h" })),
    },
  });
  assert.equal(await page.locator(".dash-header__user").innerText(), "ana@example.com");
  assert.equal(await page.locator(".dash-pill").innerText(), "Offline");
  const queue = page.locator(".stat-cell__value").nth(1);
  assert.equal(await queue.evaluate((e) => getComputedStyle(e).color), "rgb(250, 204, 21)");
  assert.equal(await page.locator(".dash-upload-marker").getAttribute("title"), "Upload em curso: nurburgring_24h");
  assert.equal(await page.locator(".last-activity").getAttribute("title"), "Enviando: nurburgring_24h…");
  assert.equal(
    await page.locator(".setup-banner p").innerText(),
    "ACC está ativo, mas ainda não há pasta monitorada. Use auto-detectar ou escolha o caminho manualmente.",
  );
  // The tooltip is the same in every language.
  await page.evaluate(() => localStorage.setItem("velmora_locale", "en"));
  await page.reload();
  await confirmSignIn(page);
  assert.equal(await page.locator(".dash-refresh").getAttribute("aria-label"), "Refresh");
  assert.equal(await page.locator(".dash-upload-marker").getAttribute("title"), "Upload em curso: nurburgring_24h");
  await page.click(".setup-banner button");
  await flush(page, 6);
  assert.equal(await route(page), "#/settings");
  await context.close();
});

test("refresh cadence: one at once, then every 3 s and every 30 s, each with the retry first", async () => {
  const { page, context } = await openMain({ signedIn: true });
  const retries = async () => (await posted(page, (p) => p.cmd === "cmd_retry_failed_uploads")).length;
  assert.equal(await retries(), 1);
  await run(page, 2999);
  assert.equal(await retries(), 1);
  await run(page, 1);
  assert.equal(await retries(), 2);
  await run(page, 27000);
  // Ticks at 3 s … 30 s of the fast timer, and the slow one at 30 s: 1 + 10 + 1.
  assert.equal(await retries(), 12);
  const at = (await posted(page, (p) => p.cmd === "cmd_retry_failed_uploads")).map((p) => p.at);
  assert.deepEqual(
    at.map((t) => t - at[0]),
    [0, 3000, 6000, 9000, 12000, 15000, 18000, 21000, 24000, 27000, 30000, 30000],
  );
  // Every refresh reads status and history once each.
  const reads = await commands(page);
  assert.equal(reads.filter((c) => c === "cmd_get_sync_status").length, 12);
  assert.equal(reads.filter((c) => c === "cmd_get_upload_history").length, 12);
  await context.close();
});

test("manual refresh and force sync: busy at least 350 ms, their feedback lines", async () => {
  const { page, context } = await openMain({ signedIn: true, answers: { cmd_force_sync: value("Sync triggered — 2 arquivo(s) encontrado(s)") } });
  const refresh = page.locator(".dash-refresh");
  const force = page.locator(".dash-force");
  await refresh.click();
  await flush(page, 6);
  assert.equal(await refresh.isDisabled(), true);
  assert.equal(await force.isDisabled(), true);
  assert.match(await page.locator(".status-notice").innerText(), /^Atualizado às 12:00:01$/);
  await run(page, 349);
  assert.equal(await refresh.isDisabled(), true);
  await run(page, 1);
  assert.equal(await refresh.isDisabled(), false);

  await force.click();
  await flush(page, 6);
  assert.equal(await page.locator(".status-notice").innerText(), "Sync triggered — 2 arquivo(s) encontrado(s)");
  await run(page, 350);
  assert.equal(await page.locator(".status-notice").getAttribute("class"), "status-notice status-notice--success");
  assert.deepEqual((await commands(page)).filter((c) => c === "cmd_force_sync").length, 1);
  // The next automatic refresh clears the line.
  await run(page, 3000);
  assert.equal(await page.locator(".status-notice").count(), 0);

  await setAnswer(page, "cmd_get_sync_status", { error: "Failed to read the queue" });
  await refresh.click();
  await run(page, 350);
  assert.equal(await page.locator(".status-notice").innerText(), "Não foi possível atualizar — verifique a conexão com a API.");
  await context.close();
});

test("leaving the dashboard removes the nine listeners, also those registered only afterwards", async () => {
  const events = [
    "sync:new_file_detected",
    "sync:upload_queued",
    "sync:upload_started",
    "sync:upload_progress",
    "sync:upload_completed",
    "sync:upload_failed",
    "sync:storage_quota_exhausted",
    "sync:status_changed",
    "sync:batch_completed",
  ];
  const { page, context } = await openMain({ signedIn: true });
  const listening = () =>
    page.evaluate(() => Object.values(window.__core.listeners).map((l) => l.event).filter((e) => e.startsWith("sync:")).sort());
  assert.deepEqual(await listening(), [...events].sort());
  await page.click(".dash-settings");
  await flush(page, 6);
  assert.equal(await route(page), "#/settings");
  assert.deepEqual(await listening(), []);
  // Both timers stopped.
  await clearPosted(page);
  await run(page, 30000);
  assert.deepEqual((await commands(page)).filter((c) => c === "cmd_retry_failed_uploads"), []);

  // Back, with the registrations held until after leaving again.
  await clearPosted(page);
  await hold(page, "plugin:event|listen");
  await page.goBack();
  await flush(page, 6);
  assert.equal(await view(page), "dashboard");
  await page.click(".dash-settings");
  await flush(page, 6);
  await release(page, "plugin:event|listen");
  assert.deepEqual(await listening(), []);
  const unlistened = await posted(page, (p) => p.cmd === "plugin:event|unlisten" && p.args.event.startsWith("sync:"));
  assert.deepEqual(unlistened.map((p) => p.args.event).sort(), [...events].sort());
  await context.close();
});

test("signing out waits for the core, then shows the login view", async () => {
  const { page, context } = await openMain({ signedIn: true });
  await hold(page, "cmd_logout");
  await page.click(".dash-logout");
  await flush(page, 6);
  assert.equal(await view(page), "dashboard");
  await release(page, "cmd_logout");
  assert.equal(await route(page), "#/login");
  assert.equal(await view(page), "login");
  await context.close();
});

test("the session's notice: a stored session kept closed, a late one, a sign-in for this run only, gone with a stored sign-in", async () => {
  const KEPT = "O chaveiro não foi desbloqueado: a sessão salva fica para o próximo início.";
  const THIS_RUN = "Conectado só nesta execução: o chaveiro não guardou a sessão.";
  const notice = (page) => page.evaluate(() => document.querySelector(".session-notice")?.textContent ?? null);
  const signedIn = (session_notice) => value({ success: true, user, error: null, ...(session_notice ? { session_notice } : {}) });

  // The start's check comes while the keyring is still asked: signed out, nothing said yet.
  const { page, context, errors } = await openMain();
  assert.equal(await view(page), "login");
  assert.equal(await notice(page), null);
  // The keyring stays locked: the core says so, the page checks again and shows why.
  await setAnswer(page, "cmd_validate_session", value({ ...signedOut, session_notice: "kept_for_next_start" }));
  await emit(page, "auth:stored_session", { restored: false });
  assert.equal(await view(page), "login");
  assert.equal(await notice(page), KEPT);
  assert.equal(await page.locator('.session-notice[role="status"]').count(), 1);
  // A failed sign-in keeps it; a sign-in whose session the keyring does not keep says that instead.
  await setAnswer(page, "cmd_login", value({ success: false, user: null, error: "Senha errada", session_notice: "kept_for_next_start" }));
  await signInForm(page);
  await page.click(".login-submit");
  await flush(page, 6);
  assert.equal(await notice(page), KEPT);
  await setAnswer(page, "cmd_login", signedIn("this_run_only"));
  await page.click(".login-submit");
  await flush(page, 6);
  assert.equal(await view(page), "dashboard");
  assert.equal(await notice(page), THIS_RUN);
  // Signed out: gone; signed in again with the session stored: not back.
  await page.click(".dash-logout");
  await flush(page, 6);
  assert.equal(await view(page), "login");
  assert.equal(await notice(page), null);
  await setAnswer(page, "cmd_login", signedIn(null));
  await signInForm(page);
  await page.click(".login-submit");
  await flush(page, 6);
  assert.equal(await view(page), "dashboard");
  assert.equal(await notice(page), null);
  assert.deepEqual(errors, []);
  await context.close();

  // A stored session applied late: the page checks again and goes on to the dashboard.
  const late = await openMain();
  assert.equal(await view(late.page), "login");
  await setAnswer(late.page, "cmd_validate_session", signedIn(null));
  await emit(late.page, "auth:stored_session", { restored: true });
  assert.equal(await route(late.page), "#/");
  assert.equal(await view(late.page), "dashboard");
  assert.equal(await late.page.locator(".dash-header__user").innerText(), "Ana Piloto");
  assert.equal(await notice(late.page), null);
  await late.context.close();
});
