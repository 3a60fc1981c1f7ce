// The real program's sign-out against a service that is slow to answer or that echoes requests:
// "Sair" shows the sign-in view at once while the service holds the logout, and a quit right after
// leaves the user signed out at the next start; logouts held across a sign-in as another user,
// answered while that sign-in waits or after it, leave that user signed in (page, auth.json,
// the core's bearer requests, the next start); a refused sign-in whose answer echoes the request
// shows "***" where the password stood, in the JSON body and percent-encoded.
//   node sign_out.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { serviceHome, signIn, until } from "./harness.mjs";

const API = "/api/client/v1";
const LOGIN = `${API}/auth/login`;
const LOGOUT = `${API}/auth/logout`;
const user = (id, email, name) => ({ id, email, name, username: null, workspace_id: null });
const CARLA = user(3, "carla@example.com", "Carla Box");
const ANA = user(7, "ana@example.com", "Ana Piloto");
const BRUNO = user(9, "bruno@example.com", "Bruno Reta");
const answer = (method, path, status, body, extra = {}) => ({ method, path, status, body: typeof body === "string" ? body : JSON.stringify(body), ...extra });
// The session check cannot decide (so the stored user stays as signed in); the dashboard's
// refreshes reach the service and read the usage with the bearer token.
const COMMON = [
  answer("GET", `${API}/auth/me`, 503, "busy"),
  answer("GET", `${API}/health`, 200, {}),
  answer("GET", `${API}/account/usage`, 200, {}),
];

const isDashboard = () => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null;
const isLogin = () => document.querySelector('[data-view="login"]') !== null;
// A click while the window still takes the dashboard's size can be lost.
const viewportIs = (w, h) => innerWidth === w && innerHeight === h;
const shownUser = () => document.querySelector(".dash-header__user")?.textContent ?? null;
const bearerOf = (request) => request.headers.find(([k]) => k.toLowerCase() === "authorization")?.[1] ?? null;

const signedInAs = (t, who, token, answers) => serviceHome(t, [...COMMON, ...answers], { auth: { token, user: who } });

test("a sign-out while the service never answers: the sign-in view at once, signed out after a quit", async (t) => {
  const password = 'pit "lane" \\ 7';
  const echo = `echo: POST ${LOGIN}?pw=${encodeURIComponent(password)}; {"email":"ana@example.com","password":${JSON.stringify(password)}}`;
  const { home, start, requests } = await signedInAs(t, ANA, "tok-ana", [
    answer("POST", LOGOUT, 200, {}, { hold: true }),
    answer("POST", LOGIN, 502, echo, { content_type: "text/plain" }),
  ]);
  const first = await start();
  await first.page.waitFor(isDashboard);
  await first.page.waitFor(viewportIs, 900, 650);
  await first.page.click(".dash-logout");
  // Well within the JSON client's two minutes that the held logout could take.
  await first.page.waitFor(isLogin);
  const logouts = await until("the logout request", 30_000, () => (requests("POST", LOGOUT).length ? requests("POST", LOGOUT) : null));
  assert.deepEqual(logouts.map(bearerOf), ["Bearer tok-ana"]);
  let auth = home.readJson("auth.json");
  assert.equal(auth.token, undefined);
  assert.equal(auth.user, undefined);
  await first.stop({ keepHome: true });

  // The next start: the sign-in view, and no session to check.
  const checks = requests("GET", `${API}/auth/me`).length;
  const second = await start();
  await second.waitForLog("Application setup complete");
  await second.page.waitFor(isLogin);
  await second.page.waitFor(viewportIs, 520, 720);
  auth = home.readJson("auth.json");
  assert.equal(auth.token, undefined);
  assert.equal(requests("GET", `${API}/auth/me`).length, checks);

  // A refused sign-in whose answer echoes the request: the password is "***" in the error box.
  await signIn(second.page, "ana@example.com", password);
  const shown = await second.page.waitFor(() => document.querySelector(".login-error")?.textContent);
  assert.equal(shown, `Login failed (502 Bad Gateway): echo: POST ${LOGIN}?pw=***; {"email":"ana@example.com","password":"***"}`);
  assert.equal(JSON.parse(requests("POST", LOGIN)[0].body).password, password);
  assert.ok(!second.log().includes(JSON.stringify(password).slice(1, -1)), "the password in the log");
  assert.ok(!second.log().includes(password), "the password in the log");
  assert.ok(!second.log().includes(encodeURIComponent(password)), "the password in the log");
});

test("held logouts across a sign-in as another user leave that user signed in", async (t) => {
  // From Carla, signed in at the start: to Ana, Bruno, Ana, Bruno. `during`: the held logout is
  // answered while the next sign-in waits for its own answer; else once it has completed.
  const cycles = [
    { presses: 1, during: false, status: 200, to: ANA, token: "tok-a1" },
    { presses: 2, during: true, status: 500, to: BRUNO, token: "tok-b2" },
    { presses: 2, during: false, status: 500, to: ANA, token: "tok-a3" },
    { presses: 1, during: true, status: 200, to: BRUNO, token: "tok-b4" },
  ];
  const { service, home, start, requests } = await signedInAs(t, CARLA, "tok-c0", [
    ...cycles.map((c, i) => answer("POST", LOGOUT, c.status, c.status === 200 ? "{}" : `boom ${i}`, { once: true, hold: true })),
    ...cycles.map((c) => answer("POST", LOGIN, 200, { access_token: c.token, token_type: "bearer", user: c.to }, { once: true })),
  ]);
  const program = await start();
  const page = program.page;
  await page.waitFor(isDashboard);
  await page.waitFor(viewportIs, 900, 650);
  let token = "tok-c0";
  const handled = (n) => program.log().split("Remote logout completed").length - 1 + program.log().split("Remote logout failed").length - 1 >= n;

  for (const [i, c] of cycles.entries()) {
    const what = `cycle ${i + 1} (${c.presses} press(es), answered ${c.during ? "during" : "after"} the sign-in, ${c.status})`;
    await service.hold("POST", LOGOUT);
    if (c.during) await service.hold("POST", LOGIN);
    // The presses in one go, before the page has drawn anything after the first.
    await page.evaluate((n) => {
      const button = document.querySelector(".dash-logout");
      for (let k = 0; k < n; k++) button.click();
    }, c.presses);
    await page.waitFor(isLogin);
    await page.waitFor(viewportIs, 520, 720);
    await until(`${what}: the logout request`, 30_000, () => requests("POST", LOGOUT).length === i + 1);
    assert.equal(bearerOf(requests("POST", LOGOUT)[i]), `Bearer ${token}`, what);

    await signIn(page, c.to.email, "pw");
    if (c.during) {
      await until(`${what}: the sign-in request`, 30_000, () => requests("POST", LOGIN).length === i + 1);
      await service.release("POST", LOGOUT);
      await until(`${what}: the late logout answer handled`, 30_000, () => handled(i + 1));
      await service.release("POST", LOGIN);
    }
    await page.waitFor(isDashboard);
    await page.waitFor(viewportIs, 900, 650);
    await page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, c.to.name);
    const file = await until(`${what}: auth.json of the new user`, 30_000, () => {
      const text = home.readText("auth.json");
      return text && JSON.parse(text).user?.id === c.to.id && JSON.parse(text).token ? text : null;
    });
    if (!c.during) {
      await service.release("POST", LOGOUT);
      await until(`${what}: the late logout answer handled`, 30_000, () => handled(i + 1));
    }
    token = c.token;

    // Everything agrees on the new user once the late answer has come.
    assert.equal(requests("POST", LOGOUT).length, i + 1, `${what}: one logout for the presses`);
    assert.equal(home.readText("auth.json"), file, what);
    assert.equal(await page.evaluate(shownUser), c.to.name, what);
    assert.equal(await page.evaluate(isDashboard), true, what);
    const usage = requests("GET", `${API}/account/usage`).length;
    await page.click(".dash-refresh");
    const next = await until(`${what}: a bearer request after it`, 30_000, () => requests("GET", `${API}/account/usage`)[usage] ?? null);
    assert.equal(bearerOf(next), `Bearer ${c.token}`, what);
  }

  // A restart opens the last user's dashboard.
  await program.stop({ keepHome: true });
  const again = await start();
  await again.page.waitFor(isDashboard);
  await again.page.waitFor((name) => document.querySelector(".dash-header__user")?.textContent === name, BRUNO.name);
});
