// Start at login turned on in the real program through its settings page: the XDG autostart entry
// it writes names the executable it runs from, here a copy in a folder whose name needs the Exec
// key's quoting ("100%" and "$HOME"), and Debian's validator has nothing to say about the entry.
//   node start_at_login.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { signedInHome, startProgram, until } from "./harness.mjs";

const USER = { id: 7, email: "ana@example.com", name: "Ana", username: "ana", workspace_id: null };

// desktop-file-validate's exit status and everything it printed.
async function validate(entry) {
  try {
    const { stdout, stderr } = await promisify(execFile)("desktop-file-validate", [entry]);
    return { status: 0, output: stdout + stderr };
  } catch (e) {
    return { status: e.code, output: `${e.stdout ?? ""}${e.stderr ?? ""}` };
  }
}

test("start at login on: the autostart entry names the program and passes the validator", async (t) => {
  const { service, home } = await signedInHome(USER);
  t.after(() => service.stop());
  const folder = join(home.root, 'Kerbvane 100% "$HOME"');
  mkdirSync(folder);
  const executable = join(folder, "kerbvane-desktop");
  copyFileSync(process.env.KV_PROGRAM, executable);
  chmodSync(executable, 0o755);
  const program = await startProgram({ home, locale: "pt_BR.UTF-8", program: executable });
  t.after(() => program.stop());
  const { page } = program;
  const entry = join(home.configHome, "autostart", "io.orvanta.client.desktop");

  await page.waitFor(() => location.hash === "#/" && document.querySelector('[data-view="dashboard"]') !== null);
  // A click while the window takes the dashboard's size may be lost.
  await page.waitFor(() => innerWidth === 900 && innerHeight === 650);
  await page.click(".dash-settings");
  const toggle = 'label.kv-switch:has(input[aria-label="Iniciar com o sistema"])';
  await page.waitFor((sel) => document.querySelector(sel) !== null, toggle);
  await page.evaluate((sel) => document.querySelector(sel).scrollIntoView({ block: "center" }), toggle);
  assert.equal(existsSync(entry), false);
  await page.click(toggle);
  await page.waitFor((sel) => document.querySelector(sel).querySelector("input").checked, toggle);
  await page.click(".settings-save");

  await until("the autostart entry", 30_000, () => existsSync(entry));
  await until("start_on_boot stored", 30_000, () => home.readJson("settings.json")?.settings?.start_on_boot === true);
  const text = readFileSync(entry, "utf8");
  const exec = `Exec="${executable.replaceAll("%", "%%").replaceAll('"', '\\\\"').replaceAll("$", "\\\\$")}"`;
  assert.ok(text.split("\n").includes(exec), `${exec} in\n${text}`);
  assert.deepEqual(await validate(entry), { status: 0, output: "" }, text);
});
