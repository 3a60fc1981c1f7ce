// The real program through its real pages against the fake service: a sign-in with e-mail,
// password and the e-mail code lands on the dashboard at 900 × 650; a session file dropped in the
// iRacing folder shows in the feed as uploaded and the count rises; a restart with the stored
// sign-in lands on the dashboard without a new sign-in; signing out returns to the login view at
// 520 × 720. At UTC−3, so the queue's UTC times must be read as UTC by WebKit.
//   node signin_dashboard.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { makeHome, startProgram, startService, until } from "./harness.mjs";

const API = "/api/client/v1";
const USER = { id: 7, email: "ana@example.com", name: "Ana Piloto", username: "ana", workspace_id: null };
const TOKEN = "tok-signin-e2e";
const answer = (method, path, body, status = 200) => ({ method, path: API + path, status, body: JSON.stringify(body) });
const ANSWERS = [
  answer("POST", "/auth/login", { ok: true, mfa_required: true, email: "ana@example.com" }),
  answer("POST", "/auth/mfa/verify", { access_token: TOKEN, token_type: "bearer", user: USER }),
  answer("GET", "/auth/me", { authenticated: true, user: USER }),
  answer("POST", "/auth/logout", {}),
  answer("GET", "/health", {}),
  answer("POST", "/uploads/iracing-ibt", { status: "success", session_id: 7, message: "ok" }),
];
// A finished session is stable after 30 equal sizes, two seconds apart.
const UPLOAD_TIMEOUT = 180_000;

// The dashboard at its own route: at a signed-in start the page may draw the dashboard for a moment
// while its route still reads /login, then pass through the sign-in view (a click meanwhile is lost).
const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;
const isLogin = () => document.querySelector('[data-view="login"]') !== null;
const viewportIs = (w, h) => innerWidth === w && innerHeight === h;

// What the dashboard shows of this run's uploads and its activity list.
const dashboard = () => ({
  counts: [...document.querySelectorAll(".stat-cell__value")].map((e) => e.textContent),
  user: document.querySelector(".dash-header__user")?.textContent ?? null,
  live: [...document.querySelectorAll(".feed-row:not(.feed-row--history) .feed-row__message")].map((e) => e.textContent),
  history: [...document.querySelectorAll(".feed-row--history")].map((row) => [
    row.querySelector(".feed-row__message").textContent,
    row.querySelector("time").textContent,
  ]),
  iracing: document.querySelector('.sim-card[data-sim="iracing"] .sim-card__uploads')?.textContent ?? null,
});

test("sign in with e-mail, password and code; watch an upload; restart signed in; sign out", async (t) => {
  const service = await startService(ANSWERS);
  const home = await makeHome();
  const programs = [];
  t.after(async () => {
    for (const p of programs) await p.stop({ keepHome: true });
    home.remove();
    await service.stop();
  });
  const telemetry = join(home.home, "Documents", "iRacing", "telemetry");
  mkdirSync(telemetry, { recursive: true });
  home.writeSettings({
    api_base_url: service.baseUrl,
    acc_enabled: false,
    iracing_enabled: true,
    iracing_watch_path: telemetry,
    ams2_enabled: false,
    show_notifications: false,
  });
  const start = async () => {
    const program = await startProgram({ home, locale: "pt_BR.UTF-8", env: { TZ: "America/Sao_Paulo" } });
    programs.push(program);
    return program;
  };
  const requests = (method, path) => service.requests().filter((r) => r.method === method && r.target === API + path);

  // First start: signed out, the login view.
  const first = await start();
  let page = first.page;
  await page.waitFor(isLogin);
  await page.waitFor(viewportIs, 520, 720);
  await page.type("#login-email", "ana@example.com");
  await page.type("#login-password", "pit lane 7");
  await page.click(".login-submit");
  await page.waitFor(() => document.querySelector("#login-code") !== null);
  assert.equal(
    await page.evaluate(() => document.querySelector(".login-sent").textContent),
    "Enviamos um código de 6 dígitos para ana@example.com",
  );
  await page.type("#login-code", "12-34 56");
  await page.click(".login-submit");
  await page.waitFor(isDashboard);
  await page.waitFor(viewportIs, 900, 650);
  const rect = await page.windowRect();
  assert.deepEqual([rect.width, rect.height], [900, 650]);
  assert.deepEqual(requests("POST", "/auth/login").map((r) => JSON.parse(r.body)), [{ email: "ana@example.com", password: "pit lane 7" }]);
  assert.deepEqual(requests("POST", "/auth/mfa/verify").map((r) => JSON.parse(r.body)), [{ email: "ana@example.com", code: "123456" }]);
  // The session is kept with its token protected by the Secret Service's key, never in the clear.
  const stored = await until("the stored sign-in", 30_000, () => home.readJson("auth.json")?.token);
  assert.ok(stored.startsWith("kvp1:") && !stored.includes(TOKEN), "the token is stored protected");

  const shows = (what, timeout, check) =>
    until(what, timeout, async () => {
      const seen = await page.evaluate(dashboard);
      return check(seen) ? seen : null;
    });
  let seen = await shows("the dashboard's counts", 30_000, (d) => d.counts.length === 2 && d.iracing !== null);
  assert.equal(seen.user, "Ana Piloto");
  assert.deepEqual([seen.counts[0], seen.iracing], ["0", "0"]);

  // A session dropped in the watched folder, finished an hour ago.
  const droppedAt = Date.now();
  const file = join(telemetry, "daytona_2026.ibt");
  writeFileSync(file, randomBytes(64 * 1024));
  const hourAgo = new Date(Date.now() - 3600_000);
  utimesSync(file, hourAgo, hourAgo);
  seen = await shows("the upload in the feed and the counts", UPLOAD_TIMEOUT, (d) => d.counts[0] === "1" && d.history.length > 0);
  assert.equal(requests("POST", "/uploads/iracing-ibt").length, 1);
  assert.ok(seen.live.includes("Upload concluído: daytona_2026"), `the feed: ${JSON.stringify(seen.live)}`);
  assert.ok(seen.live.includes("Arquivo detectado: daytona_2026"), `the feed: ${JSON.stringify(seen.live)}`);
  seen = await shows("the iRacing card's count", 30_000, (d) => d.iracing === "1");
  assert.equal(seen.history[0][0], "daytona_2026 (concluído)");
  // The row's time is the queue's UTC creation time shown at UTC−3: one of the minutes since the
  // file was dropped, here.
  const local = await page.evaluate((since) => {
    const format = (t) => new Date(t).toLocaleString("pt-BR", { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" });
    const minutes = [];
    for (let t = since - (since % 60_000), now = Date.now(); t <= now; t += 60_000) minutes.push(format(t));
    return { offset: new Date().getTimezoneOffset(), minutes };
  }, droppedAt);
  assert.equal(local.offset, 180, "the page runs at UTC−3");
  assert.ok(local.minutes.includes(seen.history[0][1]), `${seen.history[0][1]} is one of ${JSON.stringify(local.minutes)}`);

  // A restart with the stored sign-in: the dashboard, no new sign-in.
  await first.stop({ keepHome: true });
  programs.length = 0;
  const second = await start();
  page = second.page;
  await page.waitFor(isDashboard);
  await page.waitFor(viewportIs, 900, 650);
  assert.equal(requests("POST", "/auth/login").length, 1);
  assert.equal(requests("POST", "/auth/mfa/verify").length, 1);
  assert.ok(requests("GET", "/auth/me").some((r) => r.headers.some(([k, v]) => k.toLowerCase() === "authorization" && v === `Bearer ${TOKEN}`)));
  seen = await shows("the earlier upload in the history", 30_000, (d) => d.history.length > 0);
  assert.equal(seen.history[0][0], "daytona_2026 (concluído)");

  // Sign out: the login view at the login geometry; the core dropped the stored session.
  await page.click(".dash-logout");
  await page.waitFor(isLogin);
  await page.waitFor(viewportIs, 520, 720);
  const back = await page.windowRect();
  assert.deepEqual([back.width, back.height], [520, 720]);
  assert.equal(requests("POST", "/auth/logout").length, 1);
  const auth = home.readJson("auth.json");
  assert.equal(auth.token, undefined);
  assert.equal(auth.user, undefined);
  assert.equal(auth.api_url, service.baseUrl);
});
