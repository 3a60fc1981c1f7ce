// The user's own sign-in while the start's keyring prompt is up, and a quit with a prompt up. A
// prompter on the run's bus (kv_test_prompter) holds each prompt until the test lets it answer:
// - held:      a stored session, its unlock prompt held; the user signs in as someone else: the
//              dashboard comes as soon as the service has answered, its line says "for this run
//              only" until the unlock, then the new session is stored and the old one superseded;
// - wrong:     a wrong password while the prompt is held, then the unlock: the stored session comes
//              and the AMS2 session queued meanwhile is uploaded with its token;
// - dismissed: the unlock dismissed, then a sign-in while the keyring stays locked, then a quit:
//              auth.json byte for byte as before, and the next start (unlocked) is signed in;
// - quit-sigterm, quit-tray, quit-arg: the start's unlock prompt of a Secret Service that lets its
//              caller withdraw it (a stand-in) up when the program is told to quit: dismissed by
//              the program before it ends;
// - no-service: no Secret Service on the bus: the stored session's line and a sign-in's line
//              name it, and auth.json keeps the stored session.
//   node keyring_sign_in.mjs <case>
//   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION, KV_PROMPTER_PROGRAM, KV_LAP_DRIVER, KV_TRAY_HOST from CMake)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { makeHome, signIn, startProgram, startService, until } from "./harness.mjs";

const CASES = ["held", "wrong", "dismissed", "quit-sigterm", "quit-tray", "quit-arg", "no-service"];
const CASE = process.argv[2];
assert.ok(CASES.includes(CASE), `usage: keyring_sign_in.mjs <${CASES.join("|")}>`);

const API = "/api/client/v1";
const LOGIN = `${API}/auth/login`;
const UPLOAD = `${API}/uploads/ams2-session`;
const user = (id, email, name) => ({ id, email, name, username: null, workspace_id: null });
const STORED = user(9, "rui@example.com", "Rui Piloto");
const OWN = user(12, "lia@example.com", "Lia Curva");
const answer = (method, path, status, body) => ({ method, path: API + path, status, body: JSON.stringify(body) });
const ANSWERS = [
  answer("GET", "/auth/me", 200, { authenticated: true, user: STORED }),
  answer("GET", "/health", 200, {}),
  answer("GET", "/account/usage", 200, {}),
  answer("POST", "/uploads/ams2-session", 200, { status: "success", session_id: 77, message: "ok" }),
  answer("POST", "/auth/login", CASE === "wrong" ? 401 : 200,
    CASE === "wrong" ? { detail: "Credenciais inválidas" } : { access_token: "tok-own", token_type: "bearer", user: OWN }),
];
const PROMPTER = process.env.KV_PROMPTER_PROGRAM;
const LAP_DRIVER = process.env.KV_LAP_DRIVER;
// Bounds of waits that fail; nothing here waits for a time to pass.
const LONG = 120_000;

const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;
const isLogin = () => document.querySelector('[data-view="login"]') !== null;
const shownUser = () => document.querySelector(".dash-header__user")?.textContent ?? null;
const noticeText = () => document.querySelector(".session-notice")?.textContent ?? null;
const bearerOf = (request) => request.headers.find(([k]) => k.toLowerCase() === "authorization")?.[1] ?? null;

// The sign-in view's line about the stored session, then a sign-in and the dashboard's line about it.
async function keptThenSignedIn(page, keptLine, signedInLine) {
  await page.waitFor(() => document.querySelector(".session-notice") !== null);
  assert.equal(await page.evaluate(noticeText), keptLine);
  await signIn(page, OWN.email, "pw");
  await page.waitFor(isDashboard);
  await page.waitFor((text) => document.querySelector(".session-notice")?.textContent === text, signedInLine);
}

test(`the keyring's prompt and the user's own steps: ${CASE}`, async (t) => {
  assert.ok(PROMPTER && LAP_DRIVER, "KV_PROMPTER_PROGRAM and KV_LAP_DRIVER are set by CMake");
  const service = await startService(ANSWERS);
  const home = await makeHome();
  const record = join(home.root, "prompter-record");
  const answers = join(home.root, "prompter-answers");
  const release = join(home.root, "prompter-release");
  const env = (keyring) => ({ KV_KEYRING: keyring, KV_TEST_PROMPTER: PROMPTER, KV_PROMPTER_ANSWERS: answers, KV_PROMPTER_RECORD: record });
  const lines = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);
  const prompts = () => lines().filter((l) => l.startsWith("prompt ")).length;
  const ended = (n) => lines().find((l) => [`answered ${n}`, `dismissed ${n}`, `closed ${n}`].includes(l)) ?? null;
  const pending = (n) => lines().some((l) => l.startsWith(`prompt ${n} `)) && ended(n) === null;
  const programs = [];
  t.after(async () => {
    for (const p of programs) await p.stop({ keepHome: true });
    home.remove();
    await service.stop();
  });
  const start = async (options) => {
    const program = await startProgram({ home, ...options });
    programs.push(program);
    return program;
  };
  const logFile = join(home.root, "program.log");
  const logSince = (mark) => (existsSync(logFile) ? readFileSync(logFile, "utf8").slice(mark) : "");
  const logMark = () => (existsSync(logFile) ? readFileSync(logFile, "utf8").length : 0);
  const uploads = () => service.requests().filter((r) => r.method === "POST" && r.target === UPLOAD);
  home.writeSettings({ api_base_url: service.baseUrl, acc_enabled: false, iracing_enabled: false, ams2_enabled: false });

  // An earlier run with the keyring unlocked: the stored session's token kept protected.
  const storeSession = async () => {
    home.writeAuth({ token: "tok-stored", api_url: service.baseUrl, user: STORED });
    const first = await start({ env: env("unlocked") });
    await first.page.waitFor(isDashboard);
    await until("the protected token in auth.json", 30_000, () => /^kvp1:/.test(home.readJson("auth.json")?.token ?? ""));
    await first.stop({ keepHome: true });
    return home.readText("auth.json");
  };

  const stored = await storeSession();
  if (CASE.startsWith("quit-")) {
    // A Secret Service that lets its caller withdraw the start's unlock prompt (gnome-keyring does
    // not: its daemon aborts). The prompt is up when the program is told to quit; it is gone before
    // the program has ended.
    const standIn = join(home.root, "secret-service-record");
    const standInLines = () => (existsSync(standIn) ? readFileSync(standIn, "utf8").split("\n").filter(Boolean) : []);
    const program = await start({ keyring: false, secretServiceStandIn: standIn, trayHost: CASE === "quit-tray" });
    await until("the start's unlock prompt", LONG, () => standInLines().some((l) => l.startsWith("prompt ")));
    await program.page.waitFor(isLogin);
    const asked = Date.now();
    if (CASE === "quit-sigterm") program.signal("SIGTERM");
    else if (CASE === "quit-tray") await program.clickTray("Sair");
    else assert.equal(await program.launchAgain(["--quit"]), "exit 0");
    await until("the program's end", LONG, () => program.exited());
    const ended = Date.now();
    assert.equal(program.ending(), "exit 0");
    const [prompt] = standInLines().filter((l) => l.startsWith("prompt ")).map((l) => l.slice("prompt ".length));
    assert.ok(standInLines().includes(`dismissed ${prompt}`), `the prompt outlived the program:\n${standInLines().join("\n")}`);
    console.log(`# quit to end: ${ended - asked} ms`);
    assert.equal(home.readText("auth.json"), stored);
    return;
  }

  if (CASE === "no-service") {
    // No Secret Service: the stored session stays closed, and the line says why.
    const program = await start({ keyring: false, bareBus: true });
    const page = program.page;
    await page.waitFor(isLogin);
    await keptThenSignedIn(page, "No keyring service answers: your saved session is kept for the next start.",
      "No keyring service answers: signed in for this run only, the session is not saved.");
    await program.stop({ keepHome: true });
    assert.equal(home.readText("auth.json"), stored);
    return;
  }

  // The next login leaves the keyring locked; its unlock prompt waits for the test.
  const dismissing = CASE === "dismissed";
  writeFileSync(answers, `${dismissing ? "dismiss" : "answer test"} on ${release}\n`);
  if (CASE === "wrong") home.writeSettings({ api_base_url: service.baseUrl, acc_enabled: false, iracing_enabled: false, ams2_enabled: true });
  const mark = logMark();
  const program = await start({ env: env("locked") });
  const page = program.page;
  await until("the start's unlock prompt", LONG, () => pending(1));
  await page.waitFor(isLogin);

  if (CASE === "held") {
    // Signed in as soon as the service has answered, the prompt still up.
    await signIn(page, OWN.email, "pw");
    await page.waitFor(isDashboard);
    await page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, OWN.name);
    assert.ok(pending(1), `the prompt was answered before the dashboard:\n${lines().join("\n")}`);
    assert.equal(await page.evaluate(noticeText), "Signed in for this run only until the keyring keeps the session.");
    assert.equal(home.readText("auth.json"), stored);
    // The unlock: the new session is stored, the line goes, the stored one is not applied.
    writeFileSync(release, "go\n");
    await until("the new session stored", LONG, () => home.readJson("auth.json")?.user?.id === OWN.id);
    assert.match(home.readJson("auth.json").token, /^kvp1:/);
    await page.waitFor(() => document.querySelector(".session-notice") === null);
    await until("the stored session superseded", LONG, () => logSince(mark).includes("Stored session not applied"));
    assert.equal(await page.evaluate(shownUser), OWN.name);
    assert.equal(prompts(), 1, lines().join("\n"));
    return;
  }

  if (CASE === "wrong") {
    // A session driven meanwhile is queued; a wrong password changes nothing of the stored session.
    const driver = spawn(LAP_DRIVER, [home.gameShmName, "--short-session"], { stdio: ["pipe", "ignore", "inherit"] });
    t.after(() => driver.stdin.end());
    await until("the AMS2 session queued", LONG, () => logSince(mark).includes("File detected but user not authenticated. Adding to offline queue."));
    await signIn(page, OWN.email, "wrong");
    await page.waitFor(() => document.querySelector(".login-error") !== null);
    assert.ok(pending(1));
    writeFileSync(release, "go\n");
    await until("the restored session", LONG, () => logSince(mark).includes("Auth session restored from disk"));
    await page.waitFor(isDashboard);
    await page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, STORED.name);
    const [sent] = await until("the queued session's upload", LONG, () => (uploads().length > 0 ? uploads() : null));
    assert.equal(bearerOf(sent), "Bearer tok-stored");
    return;
  }

  // Dismissed: the line says the stored session is kept; a sign-in while locked lasts for this run.
  writeFileSync(release, "go\n");
  await keptThenSignedIn(page, "The keyring was not unlocked: your saved session is kept for the next start.",
    "Signed in for this run only: the keyring did not keep the session.");
  await program.stop({ keepHome: true });
  assert.equal(home.readText("auth.json"), stored);
  // The next login unlocks the keyring: the stored session is there.
  const next = await start({ env: env("unlocked") });
  await next.page.waitFor(isDashboard);
  await next.page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, STORED.name);
});
