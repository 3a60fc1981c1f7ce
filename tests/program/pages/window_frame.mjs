// The frame of the real main page in the real program: a confirmed stored sign-in goes on to the
// dashboard at the application's geometry, and the title bar's close button follows the core's
// close rule.
//   node window_frame.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { makeHome, signedInHome, startProgram, until } from "./harness.mjs";

const USER = { id: 7, email: "ana@example.com", name: "Ana", username: "ana", workspace_id: null };

test("a stored sign-in the service confirms: the dashboard at 900 × 650", async (t) => {
  const { service, home } = await signedInHome(USER);
  t.after(() => service.stop());
  const program = await startProgram({ home, locale: "pt_BR.UTF-8" });
  t.after(() => program.stop());
  const { page } = program;

  await page.waitFor(() => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null);
  await page.waitFor(() => innerWidth === 900 && innerHeight === 650);
  const rect = await page.windowRect();
  assert.deepEqual([rect.width, rect.height], [900, 650]);
  const me = service.requests().filter((r) => r.target === "/api/client/v1/auth/me");
  assert.equal(me.length, 1, "the page checked the sign-in once");
  assert.ok(me[0].headers.some(([k, v]) => k.toLowerCase() === "authorization" && v === "Bearer pages-token"));
  // The confirmed token is kept, protected, for the next start.
  await until("the token stored protected", 30_000, () => home.readJson("auth.json")?.token?.startsWith("kvp1:"));
});

test("the close button with minimize_to_tray on hides the window to a tray shown; off, the program ends", async (t) => {
  for (const toTray of [true, false]) {
    const home = await makeHome();
    home.writeSettings({ minimize_to_tray: toTray, acc_enabled: false, iracing_enabled: false, ams2_enabled: false });
    // A tray host shows the icon: the way back from the tray.
    const program = await startProgram({ home, locale: "en_US.UTF-8", trayHost: toTray });
    t.after(() => program.stop());
    const { page } = program;
    await page.waitFor(() => document.querySelector('[aria-label="Close window"]') !== null);
    assert.equal((await page.windows()).main.visible, true);
    // A click through the page, made after the call has answered: the driver's own click would
    // wait for a window that is gone, and the program may end before an answer.
    await page.evaluate(() => void setTimeout(() => document.querySelector('[aria-label="Close window"]').click(), 0));
    if (toTray) {
      await until("window main hidden", 30_000, async () => (await page.windows()).main.visible === false);
      assert.equal(program.exited(), false, "the program runs on in the tray");
    } else {
      await until("the program's end", 30_000, () => program.exited());
      assert.equal(program.ending(), "exit 0");
    }
  }
});
