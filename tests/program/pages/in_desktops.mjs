// The page harness inside each desktop session (tests/support/desktop/desktop.mjs): the program's
// login view driven through WebDriver there, its main window in the desktop's own window list, and
// a real click of the desktop's pointer on the page reaching it.
//   node in_desktops.mjs   (KV_PROGRAM, KV_DESKTOP_TOOLS from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { makeHome, startDesktop, startProgram, until } from "./harness.mjs";

for (const name of ["x11", "gnome", "kde", "sway"]) {
  test(`${name}: the login view inside the desktop, its window listed there, a pointer click reaching the page`, async (t) => {
    const home = await makeHome();
    const desktop = await startDesktop(name, { home: home.home });
    t.after(() => desktop.stop());
    const program = await startProgram({ home, desktop });
    t.after(() => program.stop());
    const { page } = program;
    await page.waitFor(() => document.querySelector('[data-view="login"] #login-email') !== null);

    const main = await until("the main window in the desktop's list", 30_000, async () =>
      (await desktop.windows()).find((w) => w.title === "Kerbvane Desktop"),
    );
    // GNOME offers no layer shell: there the program's windows open on XWayland (the overlay's form).
    assert.equal(main.client, name === "kde" || name === "sway" ? "wayland" : "x11", JSON.stringify(main));
    // The click's window is active first: a desktop may leave a window it mapped without the focus.
    await desktop.activate("^Kerbvane Desktop$");
    // Where the desktop has placed it by now (a window may be listed before it is placed).
    const placed = await desktop.waitWindow("^Kerbvane Desktop$", { focused: true });

    // The password field's middle on the screen (the e-mail field has the focus): the window's
    // place, less what the desktop draws above the page, and the field's place in the page.
    const field = await page.evaluate(() => {
      const r = document.querySelector("#login-password").getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, innerHeight, focused: document.activeElement?.id };
    });
    assert.equal(field.focused, "login-email");
    const top = placed.y + (placed.height - field.innerHeight);
    await desktop.click(Math.round(placed.x + field.x), Math.round(top + field.y));
    await page.waitFor(() => document.activeElement?.id === "login-password");
  });
}
