// Every control of the real program's views as a screen reader reads it over the program's AT-SPI
// bus: the sign-in view (its advanced section open), its code step, the dashboard and the settings
// view (every card open) each show as many controls on the bus as the page has, and every one of
// them has a name; the settings page's back button has its name in each of the four languages.
//   node control_names.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { makeHome, startProgram, startService, until } from "./harness.mjs";

const API = "/api/client/v1";
const USER = { id: 7, email: "ana@example.com", name: "Ana Piloto", username: "ana", workspace_id: null };
const answer = (method, path, body, status = 200) => ({ method, path: API + path, status, body: JSON.stringify(body) });
const ANSWERS = [
  answer("POST", "/auth/login", { ok: true, mfa_required: true, email: USER.email }),
  answer("POST", "/auth/mfa/verify", { access_token: "tok-names", token_type: "bearer", user: USER }),
  answer("GET", "/auth/me", { authenticated: true, user: USER }),
  answer("GET", "/health", {}),
];
// Each language, reached through the settings page's own language select: the name of the title
// bar's minimize button (which shows the tree has the language) and of the page's back button.
const LANGUAGES = [
  ["en", "Minimize window", "Back"],
  ["es", "Minimizar ventana", "Volver"],
  ["it", "Minimizza finestra", "Indietro"],
  ["pt", "Minimizar janela", "Voltar"],
];

// The controls the page shows (what a user can operate, and anything else in the focus order),
// as the accessibility tree counts them: those drawn, outside anything hidden from it.
const pageControls = () =>
  [
    ...document.querySelectorAll(
      'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"]), [role="button"], [role="link"], [role="switch"], [role="checkbox"], [role="tab"]',
    ),
  ]
    .filter((e) => e.getClientRects().length > 0 && !e.closest('[aria-hidden="true"]'))
    .map((e) => e.getAttribute("aria-label") || e.id || e.tagName);

test("every control of the sign-in view, the code step, the dashboard and the settings view has a name", async (t) => {
  const service = await startService(ANSWERS);
  t.after(() => service.stop());
  const home = await makeHome();
  // Both folder simulators with a folder (their fields and buttons show, no detection runs), AMS2
  // with its coach card.
  const folder = (name) => {
    const dir = join(home.home, "telemetry", name);
    mkdirSync(dir, { recursive: true });
    return dir;
  };
  home.writeSettings({
    api_base_url: service.baseUrl,
    acc_watch_path: folder("acc"),
    iracing_watch_path: folder("iracing"),
    ams2_enabled: true,
    coach_mode: "text",
    show_notifications: false,
  });
  const program = await startProgram({ home, locale: "pt_BR.UTF-8", accessibility: true });
  t.after(() => program.stop());
  const { page } = program;

  // The bus follows the page on its own time: a view counts once the bus shows as many controls as
  // the page does and `also` holds of them.
  const checkView = async (what, also = () => true) => {
    const seen = await until(`${what} on the AT-SPI bus`, 60_000, async () => {
      const expected = await page.evaluate(pageControls);
      const controls = await program.accessibleControls();
      if (controls.length === expected.length && also(controls)) return { expected, controls };
      throw new Error(`the page has ${JSON.stringify(expected)}; the bus ${JSON.stringify(controls)}`);
    });
    const unnamed = seen.controls.filter((c) => !(c.name ?? "").trim());
    assert.deepEqual(unnamed, [], `${what}: controls without a name among ${JSON.stringify(seen.controls)}`);
    return seen.controls;
  };
  const has = (role, name) => (controls) => controls.some((c) => c.role === role && c.name === name);

  // The sign-in view, filled in, with its advanced section open.
  await page.waitFor(() => document.querySelector('[data-view="login"] #login-email') !== null);
  await page.type("#login-email", USER.email);
  await page.type("#login-password", "pit lane 7");
  await page.click(".login-advanced-toggle");
  await page.waitFor(() => document.querySelector("#login-api-url") !== null);
  const login = await checkView("the sign-in view", has("push button", "Entrar"));
  for (const role of ["entry", "password text", "push button"]) assert.ok(login.some((c) => c.role === role), `a ${role} in ${JSON.stringify(login)}`);

  // The code step.
  await page.click(".login-submit");
  await page.waitFor(() => document.querySelector("#login-code") !== null);
  await checkView("the code step", (controls) => controls.some((c) => c.id === "login-code"));

  // The dashboard.
  await page.type("#login-code", "123456");
  await page.click(".login-submit");
  await page.waitFor(() => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null);
  // A click while the window takes the dashboard's size may be lost.
  await page.waitFor(() => innerWidth === 900 && innerHeight === 650);
  await checkView("the dashboard", has("push button", "Configurações"));

  // The settings view, in each language.
  await page.click(".dash-settings");
  await page.waitFor(() => document.querySelector('[data-view="settings"] .settings-back') !== null);
  for (const [code, minimize, back] of LANGUAGES) {
    await page.evaluate(() => document.querySelector(".settings-language select").scrollIntoView({ block: "center" }));
    await page.click(`.settings-language select option[value="${code}"]`);
    await page.waitFor((name) => document.querySelector(".title-bar__button")?.getAttribute("aria-label") === name, minimize);
    const controls = await checkView(`the settings view in ${code}`, has("push button", minimize));
    assert.ok(has("push button", back)(controls), `the back button named "${back}" in ${JSON.stringify(controls)}`);
    assert.ok(controls.some((c) => c.role === "combo box"), `the selects in ${JSON.stringify(controls)}`);
  }
});
