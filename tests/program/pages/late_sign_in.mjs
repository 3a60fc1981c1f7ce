// The real program's sign-in against a service that answers late: a sign-in as Ana that the
// service holds, the page reloaded (as the web view's own menu used to offer), a sign-in as Bruno
// that completes, then Ana's answer: Bruno stays signed in (page, memory, auth.json, the core's
// bearer requests, the next start), and the session the service opened for Ana is ended there.
// And the web view's context menu, over the page and over a text field, as the view offers it:
// the editing items, nothing that leaves the page.
//   node late_sign_in.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { serviceHome, signIn, until } from "./harness.mjs";

const API = "/api/client/v1";
const LOGIN = `${API}/auth/login`;
const LOGOUT = `${API}/auth/logout`;
const user = (id, email, name) => ({ id, email, name, username: null, workspace_id: null });
const ANA = user(7, "ana@example.com", "Ana Piloto");
const BRUNO = user(9, "bruno@example.com", "Bruno Reta");
const answer = (method, path, status, body, extra = {}) => ({ method, path, status, body: typeof body === "string" ? body : JSON.stringify(body), ...extra });

const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;
const isLogin = () => document.querySelector('[data-view="login"]') !== null;
// A click while the window still takes the dashboard's size can be lost.
const viewportIs = (w, h) => innerWidth === w && innerHeight === h;
const shownUser = () => document.querySelector(".dash-header__user")?.textContent ?? null;
const bearerOf = (request) => request.headers.find(([k]) => k.toLowerCase() === "authorization")?.[1] ?? null;
// A command of the core, as the page calls it.
const command = (page, cmd, args = {}) =>
  page.evaluate(async (c, a) => JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd: c, args: a })), cmd, args);

test("a sign-in answered after a reload and another user's sign-in leaves that user signed in", async (t) => {
  const { service, home, start, requests } = await serviceHome(t, [
    answer("GET", `${API}/auth/me`, 503, "busy"),
    answer("GET", `${API}/health`, 200, {}),
    answer("GET", `${API}/account/usage`, 200, {}),
    answer("POST", LOGIN, 200, { access_token: "tok-ana", token_type: "bearer", user: ANA }, { once: true, gate: "ana" }),
    answer("POST", LOGIN, 200, { access_token: "tok-bruno", token_type: "bearer", user: BRUNO }, { once: true }),
    answer("POST", LOGOUT, 204, ""),
  ]);
  const first = await start();
  const page = first.page;
  await page.waitFor(isLogin);
  await page.waitFor(viewportIs, 520, 720);
  await signIn(page, ANA.email, "pw-ana");
  await until("Ana's sign-in request", 30_000, () => requests("POST", LOGIN).length === 1);

  // A fresh sign-in form while Ana's answer waits, and Bruno signs in through it.
  await page.command("POST", "/refresh", {});
  await page.waitFor(() => document.readyState === "complete");
  await page.waitFor(isLogin);
  await signIn(page, BRUNO.email, "pw-bruno");
  await page.waitFor(isDashboard);
  await page.waitFor(viewportIs, 900, 650);
  await page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, BRUNO.name);
  const file = await until("auth.json of Bruno", 30_000, () => {
    const text = home.readText("auth.json");
    return text && JSON.parse(text).user?.id === BRUNO.id && JSON.parse(text).token ? text : null;
  });
  assert.deepEqual(
    requests("POST", LOGIN).map((r) => JSON.parse(r.body).email),
    [ANA.email, BRUNO.email],
  );

  // Ana's answer comes now: it is read, and nothing of it is kept.
  await service.releaseGate("ana");
  const dropped = "A later sign-in or sign-out began before this sign-in was answered; nothing applied";
  await until("Ana's answer handled", 30_000, () => first.log().includes(dropped) || home.readText("auth.json") !== file);
  assert.equal(home.readText("auth.json"), file);
  assert.deepEqual((await command(page, "cmd_get_current_user")).value, BRUNO);
  assert.ok(first.log().includes(dropped));
  // Ana's session is ended at the service, with her token; Bruno's is not.
  const logouts = await until("the logout of Ana's session", 30_000, () => (requests("POST", LOGOUT).length ? requests("POST", LOGOUT) : null));
  assert.deepEqual(logouts.map(bearerOf), ["Bearer tok-ana"]);
  await until("its answer handled", 30_000, () => first.log().includes("Remote logout completed"));
  assert.equal(await page.evaluate(isDashboard), true);
  assert.equal(await page.evaluate(shownUser), BRUNO.name);
  const usage = requests("GET", `${API}/account/usage`).length;
  await page.click(".dash-refresh");
  const next = await until("a bearer request after it", 30_000, () => requests("GET", `${API}/account/usage`)[usage] ?? null);
  assert.equal(bearerOf(next), "Bearer tok-bruno");

  // A restart opens Bruno's dashboard.
  await first.stop({ keepHome: true });
  const again = await start();
  await again.page.waitFor(isDashboard);
  await again.page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, BRUNO.name);
  assert.equal(JSON.parse(home.readText("auth.json")).user.id, BRUNO.id);
});

test("the context menu over the page and over a text field keeps the editing items and nothing that leaves the page", async (t) => {
  const { start } = await serviceHome(t, []);
  const program = await start();
  const page = program.page;
  await page.waitFor(isLogin);
  await page.waitFor(viewportIs, 520, 720);
  const offered = async () => (await command(page, "kv_test_context_menus")).value;
  // A click of the secondary mouse button over the middle of `selector`, as the user's (the page
  // fills window main, which has no frame).
  const main = (await program.xWindows()).find((w) => w.name === "Kerbvane Desktop" && w.width === 520);
  assert.ok(main, "window main on the screen");
  const rightClick = async (selector) => {
    const at = await page.evaluate((sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, selector);
    await program.xClick(main.x + at.x, main.y + at.y, 3);
  };
  const leaving = /^(back|forward|stop|reload|open-.*|download-.*|inspect-element|custom|action-.*)$/;

  await rightClick(".login-head__title");
  const overPage = await until("the menu over the page", 30_000, async () => (await offered())[0]);
  assert.deepEqual(overPage.filter((name) => leaving.test(name)), [], `over the page: ${overPage}`);

  await rightClick("#login-email");
  const overField = await until("the menu over the text field", 30_000, async () => (await offered())[1]);
  assert.deepEqual(overField.filter((name) => leaving.test(name)), [], `over the field: ${overField}`);
  for (const kept of ["cut", "copy", "paste", "delete", "select-all"]) assert.ok(overField.includes(kept), `${kept} over the field: ${overField}`);
});
