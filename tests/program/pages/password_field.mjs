// The sign-in page's password in the real program's web view, as accessibility clients on the
// program's AT-SPI bus read it: a password text that never hands out what was typed while it is
// hidden, and an ordinary entry with its text only while the user shows it.
//   node password_field.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { startProgram, until } from "./harness.mjs";

const PASSWORD = "pit lane 7";

test("the typed password reaches AT-SPI clients only while it is shown", async (t) => {
  const program = await startProgram({ locale: "pt_BR.UTF-8", accessibility: true });
  t.after(() => program.stop());
  const { page } = program;
  await page.waitFor(() => document.querySelector('[data-view="login"] #login-password') !== null);
  await page.type("#login-email", "ana@example.com");
  await page.type("#login-password", PASSWORD);

  // The web view hands its tree to the bus on its own time: each step waits until the fields read
  // as that step has them (the e-mail's text shows the reader reads what was typed).
  const fields = async (password) => {
    const all = await program.accessibleFields();
    const email = all.find((f) => f.id === "login-email");
    const field = all.find((f) => f.id === "login-password");
    if (email?.text === "ana@example.com" && field?.role === password.role && field.text?.length === PASSWORD.length) return { all, field };
    throw new Error(`the bus has ${JSON.stringify(all)}`);
  };
  const hidden = { role: "password text" };
  const shown = { role: "entry" };
  const pageState = () =>
    page.evaluate(() => {
      const input = document.querySelector("#login-password");
      const toggle = document.querySelector(".password-field__toggle");
      return {
        type: input.type,
        focused: document.activeElement === input,
        caret: [input.selectionStart, input.selectionEnd],
        width: input.getBoundingClientRect().width,
        toggle: [toggle.getAttribute("aria-label"), toggle.getAttribute("aria-pressed")],
      };
    });

  let seen = await until("the password field as a password text on the AT-SPI bus", 60_000, () => fields(hidden));
  assert.equal(seen.field.name, "Senha");
  assert.doesNotMatch(seen.field.text, /[^•]/, `no typed character reaches the bus: ${JSON.stringify(seen.field.text)}`);
  for (const f of seen.all) assert.ok(!(f.text ?? "").includes(PASSWORD), `the password in ${JSON.stringify(f)}`);
  await page.evaluate(() => document.querySelector("#login-password").setSelectionRange(3, 3));
  const before = await pageState();
  assert.deepEqual([before.type, before.focused, before.caret, before.toggle], ["password", true, [3, 3], ["Mostrar senha", "false"]]);

  // Shown at the user's choice: an entry with the text; the focus, the caret and the width stay.
  await page.click(".password-field__toggle");
  seen = await until("the password field as an entry with its text", 60_000, () => fields(shown));
  assert.equal(seen.field.text, PASSWORD);
  const open = await pageState();
  assert.deepEqual(open, { ...before, type: "text", focused: true, toggle: ["Ocultar senha", "true"] });

  // Hidden again: the bus loses the text again.
  await page.click(".password-field__toggle");
  seen = await until("the password field as a password text again", 60_000, () => fields(hidden));
  assert.doesNotMatch(seen.field.text, /[^•]/);
  assert.deepEqual(await pageState(), { ...open, type: "password", toggle: ["Mostrar senha", "false"] });
});
