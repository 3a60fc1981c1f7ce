// What the dashboard draws from the core's answers: badges, the simulators' status lines, the
// folder tail under a card, the set-up reminder and the history's status words.
import type { TextKey } from "../i18n";
import type { SimStatus, SimulatorEntry } from "../stores/syncStore";

export function simBadgeText(sim: Pick<SimulatorEntry, "id" | "short_name">): string {
  if (sim.id === "acc") return "ACC";
  if (sim.id === "iracing") return "iR";
  return sim.short_name;
}

const blank = (text: unknown) => typeof text !== "string" || text.trim() === "";

export interface SetupNeeds {
  missingAcc: boolean;
  missingIr: boolean;
  needsSetup: boolean;
}

/** An enabled simulator without a telemetry folder needs setting up. */
export function setupNeeds(settings: unknown): SetupNeeds {
  const s = (settings ?? {}) as Record<string, unknown>;
  const missingAcc = s.acc_enabled === true && blank(s.acc_watch_path);
  const missingIr = s.iracing_enabled === true && blank(s.iracing_watch_path);
  return { missingAcc, missingIr, needsSetup: missingAcc || missingIr };
}

export type DotTone = "active" | "idle" | "disabled" | "error";
export type LabelTone = "green" | "yellow" | "amber" | "slate" | "red";

export interface SimStatusView {
  /** A text key, or the dash for a status the page does not know. */
  label: TextKey | "—";
  /** A text key, the core's error text, or nothing. */
  detail: { key: TextKey } | { text: string } | null;
  dot: DotTone;
  tone: LabelTone;
}

/**
 * The status line of a card. The core says "idle" of an enabled folder simulator that watches no
 * folder: none was found, or the one set is not there; either way there is no folder to speak of
 * as fine, so both read "Sem pasta". AMS2 watches no folder: its active line says it reads the game's
 * shared memory.
 */
export function simStatusView(status: SimStatus | unknown, simId?: string): SimStatusView {
  if (status === "active") {
    const detail: TextKey = simId === "ams2" ? "sim.status.activeDetailShm" : "sim.status.activeDetail";
    return { label: "sim.status.active", detail: { key: detail }, dot: "active", tone: "green" };
  }
  if (status === "idle") return { label: "sim.status.noFolder", detail: { key: "sim.status.noFolderDetail" }, dot: "disabled", tone: "amber" };
  if (status === "disabled") return { label: "sim.status.disabled", detail: { key: "sim.status.disabledDetail" }, dot: "disabled", tone: "slate" };
  if (status !== null && typeof status === "object" && typeof (status as { error?: unknown }).error === "string") {
    return { label: "sim.status.error", detail: { text: (status as { error: string }).error }, dot: "error", tone: "red" };
  }
  return { label: "—", detail: null, dot: "disabled", tone: "slate" };
}

/**
 * Whether the card's foot shows the folder: only for the simulators whose telemetry is read from a
 * folder. AMS2 is read from the game's shared memory; the folder its entry names is the program's
 * own data folder, nothing a user sets or looks into.
 */
export function showsFolder(sim: Pick<SimulatorEntry, "id" | "watch_path">): boolean {
  return (sim.id === "acc" || sim.id === "iracing") && !blank(sim.watch_path);
}

/** The last two components of a folder, split at "\" and "/", joined with "/". */
export function folderTail(path: string): string {
  return path
    .split(/[\\/]/)
    .filter((part) => part !== "")
    .slice(-2)
    .join("/");
}

export function historyStatusKey(status: string): TextKey {
  if (status === "completed") return "history.completed";
  if (status === "pending") return "history.pending";
  return "history.failed";
}
