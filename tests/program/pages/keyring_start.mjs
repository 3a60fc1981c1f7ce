// A stored session at a start whose keyring is locked, its unlock prompt up for a minute: the
// program runs signed out meanwhile (its tray item registers, an AMS2 session driven through the
// game's shared memory is written and queued, the page's calls are answered, the sign-in view shows
// the stored address), then the user's answer decides: unlocked, the session comes as a late
// sign-in and the queued session is uploaded; dismissed, the sign-in view says why in one line and
// auth.json is byte for byte as it was.
//   node keyring_start.mjs <unlocked|dismissed>
//   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION, KV_PROMPTER_PROGRAM, KV_LAP_DRIVER, KV_TRAY_HOST from CMake)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { makeHome, startProgram, startService, until } from "./harness.mjs";

const CASE = process.argv[2];
assert.ok(CASE === "unlocked" || CASE === "dismissed", "usage: keyring_start.mjs <unlocked|dismissed>");

const API = "/api/client/v1";
const UPLOAD = `${API}/uploads/ams2-session`;
const USER = { id: 9, email: "rui@example.com", name: "Rui Piloto", username: "rui", workspace_id: null };
const answer = (method, path, body) => ({ method, path: API + path, status: 200, body: JSON.stringify(body) });
const ANSWERS = [
  answer("GET", "/auth/me", { authenticated: true, user: USER }),
  answer("GET", "/health", {}),
  answer("GET", "/account/usage", {}),
  answer("POST", "/uploads/ams2-session", { status: "success", session_id: 77, message: "ok" }),
];
const PROMPTER = process.env.KV_PROMPTER_PROGRAM;
const LAP_DRIVER = process.env.KV_LAP_DRIVER;
// How long the user takes to answer the unlock prompt.
const ANSWER_AFTER_MS = 60_000;
// Everything checked while the prompt is up happens long before it is answered; these only bound
// a wait that fails.
const LONG = 180_000;

const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;
const isLogin = () => document.querySelector('[data-view="login"]') !== null;

test(`a stored session at a locked start, its prompt up a minute, then ${CASE}`, async (t) => {
  assert.ok(PROMPTER && LAP_DRIVER, "KV_PROMPTER_PROGRAM and KV_LAP_DRIVER are set by CMake");
  const service = await startService(ANSWERS);
  const home = await makeHome();
  const record = join(home.root, "prompter-record");
  const answers = join(home.root, "prompter-answers");
  const prompterEnv = (keyring) => ({ KV_KEYRING: keyring, KV_TEST_PROMPTER: PROMPTER, KV_PROMPTER_ANSWERS: answers, KV_PROMPTER_RECORD: record });
  const recorded = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);
  const promptUp = () => recorded().some((l) => l.startsWith("prompt 1 ")) && !recorded().some((l) => /^(answered|dismissed|closed) 1$/.test(l));
  const programs = [];
  t.after(async () => {
    for (const p of programs) await p.stop({ keepHome: true });
    home.remove();
    await service.stop();
  });
  const uploads = () => service.requests().filter((r) => r.method === "POST" && r.target === UPLOAD);

  // An earlier run, the keyring unlocked: the session confirmed, its token stored protected.
  home.writeSettings({ api_base_url: service.baseUrl, acc_enabled: false, iracing_enabled: false, ams2_enabled: false });
  home.writeAuth({ token: "tok-keyring-start", api_url: service.baseUrl, user: USER });
  const first = await startProgram({ home, env: prompterEnv("unlocked") });
  programs.push(first);
  await first.page.waitFor(isDashboard);
  await until("the protected token in auth.json", 30_000, () => /^kvp1:/.test(home.readJson("auth.json")?.token ?? ""));
  await first.stop({ keepHome: true });
  // AMS2 on; the settings' own address the default one: the session's address is auth.json's.
  home.writeSettings({ acc_enabled: false, iracing_enabled: false, ams2_enabled: true });
  const stored = home.readText("auth.json");

  // The next login leaves the keyring locked; the user answers its prompt a minute later.
  writeFileSync(answers, `${CASE === "unlocked" ? "answer test" : "dismiss"} ${ANSWER_AFTER_MS}\n`);
  const logFile = join(home.root, "program.log");
  const mark = existsSync(logFile) ? readFileSync(logFile, "utf8").length : 0;
  const program = await startProgram({ home, env: prompterEnv("locked"), trayHost: true });
  programs.push(program);
  const page = program.page;
  const log = () => program.log().slice(mark);
  await until("the unlock prompt", LONG, promptUp);

  // While it is up: set up and signed out, the tray item there, the page answered.
  await until("the end of setup", LONG, () => log().includes("Application setup complete"));
  await until("the tray item", LONG, () => log().includes("KV_TRAY_ITEM "));
  const stillUp = (what) => assert.ok(promptUp(), `the prompt was answered before ${what}:\n${recorded().join("\n")}`);
  stillUp("setup and the tray");
  const asked = Date.now();
  const reply = await page.evaluate(async () => JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd: "cmd_get_settings", args: {} })));
  const took = Date.now() - asked;
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(reply.value.api_base_url, service.baseUrl, "the stored session's address, at once");
  assert.ok(took < 10_000, `a page call took ${took} ms`);
  stillUp("the page call");
  await page.waitFor(isLogin);
  await page.click(".login-advanced-toggle");
  await page.waitFor((url) => document.querySelector("#login-api-url")?.value === url, service.baseUrl);

  // A short session driven meanwhile: written and queued, not uploaded.
  const driver = spawn(LAP_DRIVER, [home.gameShmName, "--short-session"], { stdio: ["pipe", "ignore", "inherit"] });
  t.after(() => driver.stdin.end());
  await until("the AMS2 session written", LONG, () => log().includes("AMS2: captura guardada em"));
  await until("the AMS2 session queued", LONG, () => log().includes("File detected but user not authenticated. Adding to offline queue."));
  stillUp("the session was queued");
  assert.equal(uploads().length, 0);

  if (CASE === "unlocked") {
    // A late sign-in: the dashboard, then the queued session's upload with the restored token.
    await until("the restored session", LONG, () => log().includes("Auth session restored from disk"));
    await page.waitFor(isDashboard);
    await page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, USER.name);
    const [sent] = await until("the queued session's upload", LONG, () => (uploads().length > 0 ? uploads() : null));
    assert.equal(sent.headers.find(([k]) => k.toLowerCase() === "authorization")?.[1], "Bearer tok-keyring-start");
    assert.equal(await page.evaluate(() => document.querySelector(".session-notice")), null);
  } else {
    // Signed out, and the sign-in view says why in the user's language; nothing written.
    await until("the start's warning", LONG, () => log().includes("Stored session not restored, kept for the next start"));
    await page.waitFor(() => document.querySelector(".session-notice") !== null);
    assert.equal(
      await page.evaluate(() => document.querySelector(".session-notice").textContent),
      "The keyring was not unlocked: your saved session is kept for the next start.",
    );
    assert.ok(await page.evaluate(isLogin));
    await program.stop({ keepHome: true });
    assert.equal(home.readText("auth.json"), stored);
    assert.equal(uploads().length, 0);
  }
  assert.equal(recorded().filter((l) => l.startsWith("prompt ")).length, 1, recorded().join("\n"));
});
