// The keyring's prompts are the user's to answer. A prompter on the run's bus (kv_test_prompter)
// answers gnome-keyring's prompts as a user does, ten seconds after they come up, and records them:
// - a first sign-in where no keyring exists yet: dismissed, the session lasts for the run and the
//   session checks ask nothing; answered, the session survives a restart;
// - a stored session with the keyring locked at start: unlocked, the dashboard; left locked, the
//   sign-in page with auth.json as it was, and the next start with the keyring unlocked restores it.
// While a prompt is up the window answers a bridge call; unlocked 15 s or a minute after the
// start, the program runs on and answers the page.
//   node keyring_prompts.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION, KV_PROMPTER_PROGRAM from CMake)
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { makeHome, startProgram, startService, until } from "./harness.mjs";

const API = "/api/client/v1";
const USER = { id: 9, email: "rui@example.com", name: "Rui Piloto", username: "rui", workspace_id: null };
const TOKEN = "tok-keyring-e2e";
const answer = (method, path, body) => ({ method, path: API + path, status: 200, body: JSON.stringify(body) });
const ANSWERS = [
  answer("POST", "/auth/login", { access_token: TOKEN, token_type: "bearer", user: USER }),
  answer("GET", "/auth/me", { authenticated: true, user: USER }),
  answer("GET", "/health", {}),
];
const PROMPTER = process.env.KV_PROMPTER_PROGRAM;
const ANSWER_AFTER_MS = 10_000;
// Long enough for the answer to come (a busy machine included), short against the test's limit.
const PROMPT_TIMEOUT = 90_000;

const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;
const isLogin = () => document.querySelector('[data-view="login"]') !== null;

// The prompter of one home: what it answers next, and what it was asked.
function prompterOf(home) {
  const answers = join(home.root, "prompter-answers");
  const record = join(home.root, "prompter-record");
  const lines = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);
  return {
    env: (keyring) => ({ KV_KEYRING: keyring, KV_TEST_PROMPTER: PROMPTER, KV_PROMPTER_ANSWERS: answers, KV_PROMPTER_RECORD: record }),
    answer: (line) => writeFileSync(answers, `${line}\n`),
    lines,
    prompts: () => lines().filter((l) => l.startsWith("prompt ")),
    // The prompt numbered n is up and not yet answered.
    pending: (n) => {
      const seen = lines();
      const ended = [`answered ${n}`, `dismissed ${n}`, `closed ${n}`];
      return seen.some((l) => l.startsWith(`prompt ${n} `)) && !seen.some((l) => ended.includes(l));
    },
  };
}

// A bridge call to the shell, answered while the prompt is up (the main loop is not held).
async function windowAnswersDuring(program, prompter, n) {
  await until(`prompt ${n} on the screen`, PROMPT_TIMEOUT, () => prompter.pending(n));
  const reply = await program.page.evaluate(async () =>
    JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd: "plugin:window|is_maximized", args: { label: "main" } })),
  );
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.ok(prompter.pending(n), `prompt ${n} was answered before the window answered: ${prompter.lines()}`);
}

// The log of every start of the program in `home`, as it grows.
const logOf = (home) => {
  const file = join(home.root, "program.log");
  return () => (existsSync(file) ? readFileSync(file, "utf8") : "");
};

async function signIn(page) {
  await page.waitFor(isLogin);
  await page.type("#login-email", USER.email);
  await page.type("#login-password", "pit lane 9");
  await page.click(".login-submit");
}

// One home signed out, the fake service and the prompter; `start(keyring, env)` starts the
// program there with the keyring started as KV_KEYRING says (keyring-session.sh).
async function keyringRun(t) {
  const service = await startService(ANSWERS);
  const home = await makeHome();
  const prompter = prompterOf(home);
  const programs = [];
  t.after(async () => {
    for (const p of programs) await p.stop({ keepHome: true });
    home.remove();
    await service.stop();
  });
  home.writeSettings({ api_base_url: service.baseUrl, acc_enabled: false, iracing_enabled: false, ams2_enabled: false });
  const start = async (keyring, env = {}) => {
    const program = await startProgram({ home, env: { ...prompter.env(keyring), ...env } });
    programs.push(program);
    return program;
  };
  const log = logOf(home);
  // The restore's line written after `mark` (a length of the log).
  const restored = (mark) =>
    until("the restored session", PROMPT_TIMEOUT, () => log().slice(mark).includes("Auth session restored from disk"));
  return { service, home, prompter, start, log, restored };
}

// Signed in with the keyring unlocked (the password "test"): the token stored protected.
async function storeSession(home, start) {
  const first = await start("unlocked");
  await signIn(first.page);
  await first.page.waitFor(isDashboard);
  await until("the protected token in auth.json", 30_000, () => /^kvp1:/.test(home.readJson("auth.json")?.token ?? ""));
  await first.stop({ keepHome: true });
}

test("first sign-in with a keyring to create: dismissed, then answered", async (t) => {
  const { service, home, prompter, start, log, restored } = await keyringRun(t);
  const checks = () => service.requests().filter((r) => r.method === "GET" && r.target === `${API}/auth/me`).length;

  // No keyring yet; the sign-in asks to create one, and the user dismisses it.
  prompter.answer(`dismiss ${ANSWER_AFTER_MS}`);
  const first = await start("no-password", { KV_TEST_SESSION_CHECK_MS: "2000" });
  await signIn(first.page);
  await windowAnswersDuring(first, prompter, 1);
  await first.page.waitFor(isDashboard);
  await until("the dismissal's outcome", PROMPT_TIMEOUT, () => /Session token kept for this run only/.test(log()));
  assert.equal(home.readJson("auth.json")?.token, undefined);
  // Two session checks after the sign-in ask the keyring nothing.
  const before = checks();
  await until("two session checks", PROMPT_TIMEOUT, () => checks() >= before + 2);
  assert.deepEqual(prompter.prompts().map((l) => l.split(" ")[1]), ["1"]);
  await first.stop({ keepHome: true });

  // Signed in for that run only: the next start shows the sign-in page; this time the user
  // chooses the new keyring's password.
  prompter.answer(`answer new-keyring-pw ${ANSWER_AFTER_MS}`);
  const second = await start("no-password");
  await signIn(second.page);
  await windowAnswersDuring(second, prompter, 2);
  await second.page.waitFor(isDashboard);
  await until("the protected token in auth.json", PROMPT_TIMEOUT, () => /^kvp1:/.test(home.readJson("auth.json")?.token ?? ""));
  await second.stop({ keepHome: true });

  // The next login starts the keyring locked: unlocked at the start, the session is there.
  prompter.answer("answer new-keyring-pw 0");
  const mark = log().length;
  const third = await start("no-password");
  await restored(mark);
  await third.page.waitFor(isDashboard);
  assert.equal(prompter.prompts().length, 3, prompter.lines().join("\n"));
  assert.equal(prompter.lines().filter((l) => l.startsWith("closed ")).length, 0);
});

test("a stored session with the keyring locked at start: unlocked, then left locked", async (t) => {
  const { home, prompter, start, log, restored } = await keyringRun(t);

  await storeSession(home, start);

  // Locked through the Secret Service; the user unlocks it ten seconds later.
  prompter.answer(`answer test ${ANSWER_AFTER_MS}`);
  let mark = log().length;
  const second = await start("locked");
  await windowAnswersDuring(second, prompter, 1);
  await restored(mark);
  await second.page.waitFor(isDashboard);
  await second.stop({ keepHome: true });

  // Started without its password; the user dismisses the unlock prompt.
  const stored = home.readText("auth.json");
  mark = log().length;
  prompter.answer(`dismiss ${ANSWER_AFTER_MS}`);
  const third = await start("no-password");
  await windowAnswersDuring(third, prompter, 2);
  await until("the start's warning", PROMPT_TIMEOUT, () => log().slice(mark).includes("Stored session not restored"));
  await third.page.waitFor(isLogin);
  const thirdLog = log().slice(mark);
  assert.match(thirdLog, /WARN orvanta_client_lib::state: Stored session not restored, kept for the next start: .*dismissed/);
  assert.doesNotMatch(thirdLog, /g_task_return_error/);
  await third.stop({ keepHome: true });
  assert.equal(home.readText("auth.json"), stored);

  // Unlocked at the next login: the session is restored, with the one key there ever was.
  mark = log().length;
  const fourth = await start("unlocked");
  await restored(mark);
  await fourth.page.waitFor(isDashboard);
  const keys = await fourth.onBus("secret-tool", ["search", "--all", "application", "io.orvanta.client"]);
  assert.equal(keys.split("\n").filter((l) => l.startsWith("[/")).length, 1, keys);
  assert.equal(prompter.prompts().length, 2, prompter.lines().join("\n"));
  assert.equal(prompter.lines().filter((l) => l.startsWith("closed ")).length, 0);
});

test("a stored session unlocked 15 s and 60 s after the start: the program runs on and answers", async (t) => {
  const { home, prompter, start, log, restored } = await keyringRun(t);
  await storeSession(home, start);

  // The page's calls at start and every call after the unlock are answered, start after start.
  for (const ms of [15_000, 15_000, 15_000, 60_000]) {
    prompter.answer(`answer test ${ms}`);
    const mark = log().length;
    const program = await start("locked");
    await restored(mark);
    await program.page.waitFor(isDashboard);
    for (let i = 0; i < 10; i++) {
      const reply = await program.page.evaluate(async () =>
        JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd: "plugin:window|is_maximized", args: { label: "main" } })),
      );
      assert.equal(reply.ok, true, JSON.stringify(reply));
    }
    assert.equal(program.exited(), false, `unlocked after ${ms} ms: ${program.ending()}\n${log().slice(mark).slice(-2000)}`);
    await program.stop({ keepHome: true });
  }
});
