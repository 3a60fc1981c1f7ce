// The activity feed's entries and the small readers of the sync events' payloads.

export type FeedbackKind = "info" | "success" | "error" | "progress";

export interface ActivityEntry {
  id: string;
  /** Creation time, ISO-8601 UTC with milliseconds. */
  at: string;
  kind: FeedbackKind;
  /** The finished text, in the language of the moment it was made. */
  message: string;
  sim_id?: string;
}

export const FEED_LIMIT = 12;

/** A new feed with a new entry first, cut to `FEED_LIMIT` entries. */
export function pushActivity(
  feed: readonly ActivityEntry[],
  kind: FeedbackKind,
  message: string,
  sim_id?: string,
): ActivityEntry[] {
  const now = Date.now();
  const entry: ActivityEntry = {
    id: `${now}-${Math.random().toString(36).slice(2, 7)}`,
    at: new Date(now).toISOString(),
    kind,
    message,
  };
  if (typeof sim_id === "string") entry.sim_id = sim_id;
  return [entry, ...feed].slice(0, FEED_LIMIT);
}

export function field(payload: unknown, key: string): unknown {
  return payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>)[key] : undefined;
}

export const textField = (payload: unknown, key: string): string | undefined => {
  const value = field(payload, key);
  return typeof value === "string" ? value : undefined;
};

export interface SessionRef {
  session_name: string;
  sim_id: string;
}

/** The session of an event that carries its bundle under `bundle` (or at the top level). */
export function sessionRefOf(payload: unknown): SessionRef | undefined {
  if (payload === null || typeof payload !== "object") return undefined;
  const bundle = field(payload, "bundle");
  const source = bundle !== null && typeof bundle === "object" ? bundle : payload;
  const session_name = textField(source, "session_name");
  const sim_id = textField(source, "sim_id");
  return session_name !== undefined && sim_id !== undefined ? { session_name, sim_id } : undefined;
}

const STORAGE_FULL = /armazenamento do workspace cheio|workspace cheio|storage full|storage[\s\S]*cheio/i;

/** Whether a failure text says that the service's storage is full. */
export function isStorageFull(text: string): boolean {
  return STORAGE_FULL.test(text);
}

/** The first `count` characters of a text (whole code points). */
export function firstChars(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}

export const SIM_COLORS: Record<string, string> = {
  acc: "#00D4FF",
  iracing: "#FF6B35",
  lmu: "#C0392B",
  ams2: "#27AE60",
  f1: "#E74C3C",
  ac: "#8E44AD",
};

/** The badge colour of a simulator id. */
export function simColor(simId: string): string {
  return Object.hasOwn(SIM_COLORS, simId) ? SIM_COLORS[simId] : "#94a3b8";
}
