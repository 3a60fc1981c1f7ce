// The real program's first start, in its real web view: the login view at 520 × 720 with its
// title bar, in the language of the user's locale, reported to the core.
//   node login_view.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { startProgram, until } from "./harness.mjs";

const cases = [
  { locale: "pt_BR.UTF-8", code: "pt", tag: "pt-BR", labels: ["Minimizar janela", "Maximizar janela", "Fechar janela"], about: "Sobre" },
  { locale: "en_US.UTF-8", code: "en", tag: "en-US", labels: ["Minimize window", "Maximize window", "Close window"], about: "About" },
];

for (const c of cases) {
  test(`first start under ${c.locale}: the login view at 520 × 720 with the title bar, in ${c.code}`, async (t) => {
    const program = await startProgram({ locale: c.locale });
    t.after(() => program.stop());
    const { page } = program;

    await page.waitFor(() => document.querySelector('[data-view="login"] .title-bar') !== null);
    const seen = await page.evaluate(() => {
      const bar = document.querySelector(".title-bar").getBoundingClientRect();
      return {
        hash: location.hash,
        languages: navigator.languages,
        viewport: [innerWidth, innerHeight],
        bar: [bar.left, bar.top, bar.width, bar.height],
        name: document.querySelector(".title-bar__name")?.textContent ?? null,
        labels: [...document.querySelectorAll(".title-bar__button")].map((b) => b.getAttribute("aria-label")),
        buttons: [...document.querySelectorAll("button")].map((b) => b.textContent.trim()).filter(Boolean),
        inShell: window.__KV_SHELL__ === true && window.__KV_BRIDGE__.label,
      };
    });
    assert.equal(seen.hash, "#/login");
    assert.equal(seen.inShell, "main");
    assert.equal(seen.languages[0], c.tag, "the web view's languages follow the user's locale");
    assert.deepEqual(seen.viewport, [520, 720]);
    assert.deepEqual(seen.bar, [0, 0, 520, 36]);
    assert.equal(seen.name, null, "the login view's bar shows no name");
    assert.deepEqual(seen.labels, c.labels);
    assert.ok(seen.buttons.includes(c.about), `a button "${c.about}" among ${JSON.stringify(seen.buttons)}`);

    const rect = await page.windowRect();
    assert.deepEqual([rect.width, rect.height], [520, 720]);

    // The page told the core its language; the core keeps it in settings.json.
    await until(`ui_locale "${c.code}" in settings.json`, 30_000, () => program.home.readJson("settings.json")?.settings?.ui_locale === c.code);
  });
}
