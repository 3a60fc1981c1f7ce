// The real program, signed in, with the dashboard shown and then closed to the tray: hidden, the
// page asks the service at most once a minute, and an upload failed at the attempt limit still
// goes back to pending and reaches the service; a second launch shows the window again, and from
// then on the page refreshes every 3 s as before.
//   node hidden_dashboard.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { promisify } from "node:util";
import { makeHome, startProgram, startService, until } from "./harness.mjs";

const API = "/api/client/v1";
const USER = { id: 7, email: "ana@example.com", name: "Ana Piloto", username: "ana", workspace_id: null };
const SESSION = "ams2_spa__20261216_101500";
const UPLOAD = `${API}/uploads/ams2-session`;
// Hidden, one refresh a minute (each asks for the health and the usage); over two minutes that is
// at most the refresh in flight when the window hid and one at each minute mark.
const HIDDEN_WINDOW_MS = 120_000;
const HIDDEN_READS_MAX = 4 * 2;

const answer = (method, path, body) => ({ method, path: API + path, status: 200, body: JSON.stringify(body) });
const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;

test("hidden in the tray the dashboard asks once a minute; a second launch brings the 3 s refreshes back", async (t) => {
  const service = await startService([
    answer("GET", "/auth/me", { authenticated: true, user: USER }),
    answer("GET", "/health", {}),
    answer("GET", "/account/usage", { storage_quota_exhausted: false }),
    answer("POST", "/uploads/ams2-session", { status: "success", session_id: 51, message: "ok" }),
  ]);
  t.after(() => service.stop());
  const home = await makeHome();
  home.writeSettings({
    api_base_url: service.baseUrl,
    acc_enabled: false,
    iracing_enabled: false,
    ams2_enabled: false,
    minimize_to_tray: true,
    show_notifications: false,
  });
  home.writeAuth({ token: "tok-hidden-e2e", api_url: service.baseUrl, user: USER });
  // A tray host shows the icon, so a close hides the window (with none it would minimise it).
  const program = await startProgram({ home, locale: "pt_BR.UTF-8", trayHost: true });
  t.after(() => program.stop());
  const { page } = program;

  const reads = () => service.requests().filter((r) => r.method === "GET" && (r.target === `${API}/health` || r.target === `${API}/account/usage`));
  const uploads = () => service.requests().filter((r) => r.method === "POST" && r.target === UPLOAD);
  const healthChecks = () => reads().filter((r) => r.target === `${API}/health`).length;

  // Shown: the dashboard refreshes every 3 s.
  await page.waitFor(isDashboard);
  const shownFrom = healthChecks();
  await until("five refreshes of the shown dashboard", 60_000, () => healthChecks() >= shownFrom + 5);

  // Closed to the tray: the window hides and so does its page.
  await page.evaluate(() => void setTimeout(() => document.querySelector('[aria-label="Fechar janela"]').click(), 0));
  await until("window main hidden", 30_000, async () => (await page.windows()).main.visible === false);
  await page.waitFor(() => document.visibilityState === "hidden");
  const hiddenAt = Date.now();
  const readsBefore = reads().length;

  // While hidden, a session whose uploads failed up to the attempt limit, as the queue keeps it.
  const captures = join(home.appData, "ams2_captures");
  mkdirSync(captures, { recursive: true });
  const file = join(captures, `${SESSION}.ams2session.json`);
  const content = JSON.stringify({ schema: "orvanta.ams2session.v1", session_key: SESSION });
  writeFileSync(file, content);
  await promisify(execFile)("sqlite3", [
    "-cmd",
    ".timeout 10000",
    join(home.appData, "upload_queue.db"),
    `INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status, attempts, failure_reason)
     VALUES ('ams2', '${SESSION}', '${file}', datetime('now'), 'failed', 5, 'Upload failed: 500')`,
  ]);

  // The next hidden refresh puts it back to pending, and the woken engine uploads it.
  const sent = await until("the upload of the failed session while hidden", 180_000, () => (uploads().length > 0 ? uploads() : null));
  assert.equal(sent.length, 1);
  assert.ok(
    sent[0].parts.some((p) => p.name === "session" && p.length === content.length),
    `the session file among ${JSON.stringify(sent[0].parts)}`,
  );
  assert.equal((await page.windows()).main.visible, false, "uploaded while the window was hidden");
  // Its events reach the hidden page's feed (gathered, once a second), newest first.
  const feed = await page.waitFor(
    (name) => {
      const rows = [...document.querySelectorAll(".feed-row:not(.feed-row--history)")].map((e) => e.textContent);
      const done = rows.findIndex((r) => r.includes(`Upload concluído: ${name}`));
      return done >= 0 ? { rows, done, started: rows.findIndex((r) => r.includes(`Upload iniciado: ${name}`)) } : null;
    },
    SESSION,
  );
  assert.ok(feed.started > feed.done, `the start below the completion in ${JSON.stringify(feed.rows)}`);
  assert.equal(await page.evaluate(() => document.visibilityState), "hidden");

  // Two hidden minutes cost the service at most four reads a minute.
  const left = hiddenAt + HIDDEN_WINDOW_MS - Date.now();
  if (left > 0) await delay(left);
  const hiddenReads = reads().length - readsBefore;
  t.diagnostic(`${hiddenReads} health and usage requests in two hidden minutes`);
  assert.ok(hiddenReads <= HIDDEN_READS_MAX, `${hiddenReads} health and usage requests in two hidden minutes`);
  assert.ok(await page.evaluate(() => document.visibilityState === "hidden"));

  // A second launch hands over and shows the window: the page refreshes at once and every 3 s.
  assert.equal(await program.launchAgain(), "exit 0");
  await until("window main shown", 30_000, async () => (await page.windows()).main.visible === true);
  await page.waitFor(() => document.visibilityState === "visible");
  const shownAgain = healthChecks();
  // Five refreshes would take five minutes hidden.
  await until("five refreshes after showing", 60_000, () => healthChecks() >= shownAgain + 5);
  assert.ok(await page.evaluate(isDashboard));
  assert.ok(program.log().includes("Second instance blocked; focusing main window"));
});
