// The real program, signed in, started while its service cannot be reached: it opens on the
// dashboard with the stored user, and the session checks that meet the closed port, a server
// error, a redirect or a portal's page keep the session. Once the service answers, a session
// finished meanwhile is uploaded; a check the service refuses (401) still signs the user out.
// The session check runs every 2 s here (the test build's KV_TEST_SESSION_CHECK_MS).
//   node offline_start.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { freePort, makeHome, startProgram, startService, until } from "./harness.mjs";

const API = "/api/client/v1";
const USER = { id: 7, email: "ana@example.com", name: "Ana Piloto", username: "ana", workspace_id: null };
const TOKEN = "tok-offline-e2e";
const WARN = "WARN orvanta_client_lib::commands::auth: Session check inconclusive, keeping the stored session: ";
const answer = (method, path, body, extra = {}) => ({ method, path: API + path, status: 200, body: JSON.stringify(body), ...extra });
// A failed upload is tried again after its back-off (two minutes) at a retry tick (every minute).
const UPLOAD_TIMEOUT = 300_000;

// The dashboard at its own route: at a signed-in start the page may draw the dashboard for a moment
// while its route still reads /login, then pass through the sign-in view (a click meanwhile is lost).
const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;
const warnings = (log) => log.split("\n").filter((l) => l.includes(WARN));

test("a start without the service keeps the session; the service's answers decide once it answers", async (t) => {
  const home = await makeHome();
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const services = [];
  let program = null;
  t.after(async () => {
    if (program) await program.stop({ keepHome: true });
    for (const s of services) await s.stop();
    home.remove();
  });
  const telemetry = join(home.home, "Documents", "iRacing", "telemetry");
  mkdirSync(telemetry, { recursive: true });
  home.writeSettings({
    api_base_url: base,
    acc_enabled: false,
    iracing_enabled: true,
    iracing_watch_path: telemetry,
    ams2_enabled: false,
    show_notifications: false,
  });
  home.writeAuth({ token: TOKEN, api_url: base, user: USER });
  // A session finished an hour ago, while nothing answered on the service's port.
  writeFileSync(join(telemetry, "spa_offline.ibt"), randomBytes(64 * 1024));
  const hourAgo = new Date(Date.now() - 3600_000);
  utimesSync(join(telemetry, "spa_offline.ibt"), hourAgo, hourAgo);

  program = await startProgram({ home, locale: "pt_BR.UTF-8", env: { KV_TEST_SESSION_CHECK_MS: "2000" } });
  const { page } = program;

  // The page's own check at start and the periodic ones meet the closed port: the dashboard, the
  // stored user, the "Offline" pill, and the session still on disk.
  await page.waitFor(isDashboard);
  // The header fills in with the stored user (read again until it shows: the view may still be
  // rendering when the dashboard first matches).
  await page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, USER.name);
  await page.waitFor(() => document.querySelector(".dash-pill--offline") !== null);
  await until("two kept sessions at the closed port", 60_000, () =>
    warnings(program.log()).filter((l) => l.includes(`${WARN}no answer from the service: `)).length >= 2,
  );
  let auth = home.readJson("auth.json");
  assert.ok(auth.token, "the token stays in auth.json");
  assert.deepEqual(auth.user, USER);
  assert.ok(!program.log().includes(TOKEN), "the token is never logged");
  // The start-up scan finds the session; its upload meets the closed port and waits for a retry.
  await program.waitForLog("Upload failed: ", 60_000);

  // The service comes up: a server error, a redirect and a portal's page, then it confirms the
  // session. Each check comes only while a token is held, so the fourth proves the first three kept it.
  const answering = await startService(
    [
      answer("GET", "/auth/me", { detail: "down" }, { status: 500, once: true }),
      answer("GET", "/auth/me", "", { status: 302, body: "", content_type: "text/html", headers: { Location: "http://portal.example/" }, once: true }),
      answer("GET", "/auth/me", "", { body: "<html><body>Wi-Fi</body></html>", content_type: "text/html", once: true }),
      answer("GET", "/auth/me", { authenticated: true, user: USER }),
      answer("GET", "/health", {}),
      answer("POST", "/uploads/iracing-ibt", { status: "success", session_id: 9, message: "ok" }),
    ],
    { port },
  );
  services.push(answering);
  const checks = () => answering.requests().filter((r) => r.method === "GET" && r.target === `${API}/auth/me`);
  await until("four session checks at the answering service", 60_000, () => checks().length >= 4);
  assert.ok(checks().every((r) => r.headers.some(([k, v]) => k.toLowerCase() === "authorization" && v === `Bearer ${TOKEN}`)));
  const kept = warnings(program.log());
  // Each names what happened, in words of its own: nothing of the portal's page, and no refusal.
  for (const text of ["HTTP status 500 Internal Server Error", "HTTP status 302 Found", "not a session object"])
    assert.ok(kept.some((l) => l.endsWith(WARN + text)), `a WARN naming "${text}" among ${JSON.stringify(kept.slice(-6))}`);
  assert.ok(!kept.some((l) => l.includes("Wi-Fi") || l.includes("Session invalid or expired")), JSON.stringify(kept.slice(-6)));

  // The session laid while the service was away reaches it, and the page shows the service online.
  const uploads = await until("the upload of the session laid meanwhile", UPLOAD_TIMEOUT, () => {
    const sent = answering.requests().filter((r) => r.method === "POST" && r.target === `${API}/uploads/iracing-ibt`);
    return sent.some((r) => r.parts.some((p) => p.filename === "spa_offline.ibt" && p.length === 64 * 1024)) ? sent : null;
  });
  assert.equal(uploads.length, 1);
  assert.ok(!program.log().includes("No auth token available for upload"));
  assert.ok(!program.log().includes("user not authenticated"));
  await page.waitFor(() => document.querySelector(".dash-pill--online") !== null);
  assert.ok(await page.evaluate(isDashboard));

  // The service refuses the session: the next check signs the user out as before.
  await answering.stop();
  services.length = 0;
  const refusing = await startService([answer("GET", "/auth/me", { detail: "expired" }, { status: 401 }), answer("GET", "/health", {})], { port });
  services.push(refusing);
  auth = await until("the session gone from auth.json", 60_000, () => {
    const a = home.readJson("auth.json");
    return a && a.token === undefined ? a : null;
  });
  assert.equal(auth.user, undefined);
  assert.equal(auth.api_url, base);
});
