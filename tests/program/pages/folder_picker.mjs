// The folder picker of the settings page, as an accessibility client reads it over the real
// program's AT-SPI bus: the page gives no start folder, and the picker opens in the user's home
// folder (its path bar on the home folder, its list showing the home's folders), not on an empty
// "Recent" view.
//   node folder_picker.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION, KV_X_WINDOWS from CMake)
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { basename, join } from "node:path";
import { test } from "node:test";
import { settingsWithAccCard, signedInHome, startProgram, until } from "./harness.mjs";

const USER = { id: 7, email: "ana@example.com", name: "Ana", username: "ana", workspace_id: null };
const PICKER_TITLE = "Selecionar pasta MoTeC (ACC)";
const MARKER = "pasta-do-piloto";

test("the settings page's folder picker opens in the home folder", async () => {
  const { service, home } = await signedInHome(USER);
  mkdirSync(join(home.home, MARKER), { recursive: true });
  const program = await startProgram({ home, locale: "pt_BR.UTF-8", accessibility: true });
  try {
    const { page } = program;
    await settingsWithAccCard(page);
    await page.click('.settings-sim-card[data-sim="ACC"] .btn-ghost');

    // The picker's list fills once GTK has read the folder: read until the home's folder shows.
    const parts = await until("the picker's folder list", 60_000, async () => {
      const now = await program.accessibleDialog(PICKER_TITLE);
      return now.some((p) => p.role === "table cell" && p.name === MARKER) ? now : null;
    });
    const pressed = parts.filter((p) => p.role === "toggle button" && p.checked).map((p) => p.name);
    assert.ok(pressed.includes(basename(home.home)), `the path bar on the home folder: ${JSON.stringify(parts)}`);

    const picker = (await program.xWindows()).find((w) => w.name === PICKER_TITLE);
    assert.ok(picker, "the picker on the screen");
    await program.xClose(picker.id);
  } finally {
    await program.stop();
    await service.stop();
  }
});
