// The real program, signed in, with each simulator switched on: the dashboard's cards say what the
// core watches. iRacing with no folder set and none to be found, and ACC with a folder set that is
// not there, both watch nothing and read "Sem pasta"; AMS2 reads the game's shared memory and
// shows no folder at its foot.
//   node sim_cards.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { signedInHome, startProgram } from "./harness.mjs";

const USER = { id: 7, email: "ana@example.com", name: "Ana Piloto", username: "ana", workspace_id: null };

test("enabled folder simulators that watch no folder read Sem pasta; the AMS2 card shows no folder", async (t) => {
  const { service, home } = await signedInHome(USER);
  t.after(() => service.stop());
  home.writeSettings({
    api_base_url: service.baseUrl,
    acc_enabled: true,
    acc_watch_path: join(home.root, "not-there", "MoTeC"),
    iracing_enabled: true,
    iracing_watch_path: null,
    ams2_enabled: true,
  });
  const program = await startProgram({ home, locale: "pt_BR.UTF-8" });
  t.after(() => program.stop());
  const { page } = program;

  await program.waitForLog("iRacing: Telemetry folder not found. Provider idle.");
  await program.waitForLog("ACC: Watch path does not exist");
  // The cards as drawn once a refresh after the providers' starts has come.
  const cards = await page.waitFor(() => {
    const read = [...document.querySelectorAll(".sim-card")].map((c) => ({
      sim: c.getAttribute("data-sim"),
      label: c.querySelector(".sim-card__label")?.textContent ?? null,
      detail: c.querySelector(".sim-card__detail")?.textContent ?? null,
      folder: c.querySelector(".sim-card__folder")?.textContent ?? null,
    }));
    return read.length === 3 && read.every((c) => c.label !== "Ativo" || c.sim === "ams2") ? read : null;
  });
  assert.deepEqual(cards, [
    { sim: "acc", label: "Sem pasta", detail: "Configure a pasta em Configurações", folder: "not-there/MoTeC" },
    { sim: "iracing", label: "Sem pasta", detail: "Configure a pasta em Configurações", folder: null },
    { sim: "ams2", label: "Ativo", detail: "Lendo a memória compartilhada do jogo", folder: null },
  ]);
  const text = await page.evaluate(() => document.querySelector('.sim-card[data-sim="ams2"]').textContent);
  assert.ok(!text.includes("io.orvanta.client"), text);
});
