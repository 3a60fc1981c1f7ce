// The dashboard's activity list and set-up banner as drawn, in Portuguese, at UTC-3.
process.env.TZ = "America/Sao_Paulo";
import { act, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, describe, expect, it } from "vitest";
import { LocaleProvider } from "../i18n";
import { pushActivity, type ActivityEntry } from "../stores/activity";
import type { HistoryRow } from "../stores/syncStore";
import { ActivityFeed } from "./ActivityFeed";
import { SetupBanner } from "./SetupBanner";
import { SimulatorCard } from "./SimulatorCard";

beforeAll(() => localStorage.setItem("velmora_locale", "pt"));

function draw(node: ReactNode): HTMLElement {
  const container = document.createElement("div");
  const root = createRoot(container);
  act(() => root.render(<LocaleProvider>{node}</LocaleProvider>));
  return container;
}

const rows = (n: number, status = "completed"): HistoryRow[] =>
  Array.from({ length: n }, (_, i) => ({ sim_id: "acc", session_name: `s${i + 1}`, status, created_at: "2026-03-10 13:55:00" }));
const feed = (n: number): ActivityEntry[] => {
  let entries: ActivityEntry[] = [];
  for (let i = 1; i <= n; i++) entries = pushActivity(entries, "info", `m${i}`, "iracing");
  return entries;
};
const ICONS = ["circle-check", "clock", "circle-alert", "arrow-up"];
/** The icon's name and its colour class. */
const iconOf = (row: Element) => {
  const svg = row.querySelector("svg")!;
  const tone = [...svg.classList].find((c) => c.startsWith("feed-tone--"));
  return `${ICONS.find((name) => svg.classList.contains(`lucide-${name}`))} ${tone}`;
};
const texts = (root: HTMLElement, selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);

describe("ActivityFeed", () => {
  it("both lists empty: the how-it-works panel, and no storage alert even with the flag", () => {
    const root = draw(<ActivityFeed history={[]} liveFeed={[]} storageQuotaExhausted />);
    expect(root.querySelector(".how-it-works h3")!.textContent).toBe("Como funciona");
    expect(texts(root, ".how-it-works__title")).toEqual(["1. Grave no simulador", "2. Arquivos na pasta monitorada", "3. Upload automático"]);
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  it("six live rows, newest first, then four history rows; the storage alert above them", () => {
    const root = draw(<ActivityFeed history={rows(20)} liveFeed={feed(12)} storageQuotaExhausted />);
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      "Capacidade de upload esgotada — exclua sessões antigas no site ou faça upgrade de plano.",
    );
    expect(texts(root, ".feed-row:not(.feed-row--history) .feed-row__message")).toEqual(["m12", "m11", "m10", "m9", "m8", "m7"]);
    expect(texts(root, ".feed-row--history .feed-row__message")).toEqual([
      "s1 (concluído)",
      "s2 (concluído)",
      "s3 (concluído)",
      "s4 (concluído)",
    ]);
    expect(root.querySelector(".how-it-works")).toBeNull();
  });

  it("history rows: status icon and word, badge, UTC time shown locally", () => {
    const history: HistoryRow[] = ["completed", "pending", "unavailable", "failed"].map((status) => ({
      sim_id: status === "pending" ? "iracing" : "acc",
      session_name: `x_${status}`,
      status,
      created_at: "2026-03-10 13:55:00",
    }));
    const root = draw(<ActivityFeed history={history} liveFeed={[]} />);
    const drawn = [...root.querySelectorAll(".feed-row--history")].map((row) => [
      iconOf(row),
      row.querySelector(".sim-badge")!.textContent,
      row.querySelector(".feed-row__message")!.textContent,
      row.querySelector("time")!.textContent,
    ]);
    expect(drawn).toEqual([
      ["circle-check feed-tone--green", "ACC", "x_completed (concluído)", "10/03, 10:55"],
      ["clock feed-tone--yellow", "IRACING", "x_pending (pendente)", "10/03, 10:55"],
      ["circle-alert feed-tone--red", "ACC", "x_unavailable (falhou)", "10/03, 10:55"],
      ["circle-alert feed-tone--red", "ACC", "x_failed (falhou)", "10/03, 10:55"],
    ]);
  });

  it("feed rows: icon by kind, a badge only with sim_id, texts as text", () => {
    let entries: ActivityEntry[] = [];
    entries = pushActivity(entries, "success", "ok", "acc");
    entries = pushActivity(entries, "error", "<img src=x onerror=alert(1)>");
    entries = pushActivity(entries, "progress", "p", "ams2");
    const root = draw(<ActivityFeed history={[]} liveFeed={entries} />);
    const drawn = [...root.querySelectorAll(".feed-row")].map((row) => [
      iconOf(row),
      row.querySelector(".sim-badge")?.getAttribute("style") ?? null,
      row.querySelector(".feed-row__message")!.textContent,
    ]);
    expect(drawn).toEqual([
      ["arrow-up feed-tone--red", "color: rgb(39, 174, 96); background: rgba(39, 174, 96, 0.082); border-color: rgba(39, 174, 96, 0.19);", "p"],
      ["circle-alert feed-tone--red", null, "<img src=x onerror=alert(1)>"],
      ["circle-check feed-tone--green", "color: rgb(0, 212, 255); background: rgba(0, 212, 255, 0.082); border-color: rgba(0, 212, 255, 0.19);", "ok"],
    ]);
    expect(root.querySelector(".feed-row img")).toBeNull();
  });
});

describe("SetupBanner", () => {
  it.each([
    [true, false, "ACC está ativo, mas ainda não há pasta monitorada. Use auto-detectar ou escolha o caminho manualmente."],
    [false, true, "iRacing está ativo, mas ainda não há pasta monitorada. Use auto-detectar ou escolha o caminho manualmente."],
    [true, true, "ACC e iRacing estão ativos, mas ainda não há pasta monitorada. Use auto-detectar ou escolha o caminho manualmente."],
  ])("acc %s, iracing %s", (missingAcc, missingIr, text) => {
    let configured = 0;
    const root = draw(<SetupBanner missingAcc={missingAcc} missingIr={missingIr} onConfigure={() => configured++} />);
    expect(root.querySelector('[role="status"] p')!.textContent).toBe(text);
    expect(root.querySelector(".setup-banner__title")!.textContent).toBe("Configure as pastas de telemetria");
    act(() => root.querySelector("button")!.click());
    expect(configured).toBe(1);
  });
  it("nothing missing: nothing drawn", () => {
    expect(draw(<SetupBanner missingAcc={false} missingIr={false} onConfigure={() => undefined} />).innerHTML).toBe("");
  });
});

describe("SimulatorCard", () => {
  const sim = {
    id: "iracing",
    name: "iRacing",
    short_name: "iRacing",
    status: "active" as const,
    watch_path: "C:\\Users\\ana\\Documents\\iRacing\\telemetry",
    files_uploaded_session: 3,
    last_upload_at: "2026-01-01T01:30:00.123456789Z",
    color: "#FF6B35",
  };
  it("draws badge, status, counts, last upload and the folder's tail", () => {
    const root = draw(<SimulatorCard sim={sim} />);
    expect(root.querySelector(".sim-card__tile")!.textContent).toBe("iR");
    expect(root.querySelector(".sim-card__tile")!.getAttribute("style")).toBe(
      "background: linear-gradient(135deg, rgba(255, 107, 53, 0.2), rgba(255, 107, 53, 0.067)); border-color: rgba(255, 107, 53, 0.25); color: rgb(255, 107, 53);",
    );
    expect(texts(root, ".sim-card__label, .sim-card__detail, .sim-card__uploads, .sim-card__last, .sim-card__folder")).toEqual([
      "Ativo",
      "Monitorando a pasta de telemetria",
      "3",
      "31/12/2025, 22:30",
      "iRacing/telemetry",
    ]);
  });
  it.each([
    [null, "Nunca"],
    ["", "Nunca"],
    ["ontem", "—"],
  ])("last upload %j: %s", (last_upload_at, shown) => {
    const root = draw(<SimulatorCard sim={{ ...sim, last_upload_at, watch_path: null }} />);
    expect(root.querySelector(".sim-card__last")!.textContent).toBe(shown);
    expect(root.querySelector(".sim-card__folder")).toBeNull();
  });
  it("an enabled folder simulator watching no folder reads Sem pasta, with or without a folder set", () => {
    for (const watch_path of [null, "/home/u/gone/telemetry"]) {
      const root = draw(<SimulatorCard sim={{ ...sim, status: "idle", watch_path }} />);
      expect(texts(root, ".sim-card__label, .sim-card__detail")).toEqual(["Sem pasta", "Configure a pasta em Configurações"]);
    }
  });
  it("the AMS2 card shows no folder: it reads shared memory", () => {
    const root = draw(
      <SimulatorCard sim={{ ...sim, id: "ams2", name: "Automobilista 2", short_name: "AMS2", watch_path: "/home/u/.local/share/io.orvanta.client" }} />,
    );
    expect(root.querySelector(".sim-card__folder")).toBeNull();
    expect(root.textContent).not.toContain("io.orvanta.client");
  });
  it("an error status shows the core's text as text", () => {
    const root = draw(<SimulatorCard sim={{ ...sim, status: { error: "<i>sem acesso</i>" } }} />);
    expect(texts(root, ".sim-card__label, .sim-card__detail")).toEqual(["Erro", "<i>sem acesso</i>"]);
    expect(root.querySelector(".sim-card i")).toBeNull();
  });
});
