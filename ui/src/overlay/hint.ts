// What the overlay reads of the coach's events: the message shown for a "live:hint" and whether
// a "live:status" keeps the coach active.

/** The message on screen: two lines. */
export interface ShownMessage {
  headline: string;
  action: string;
}

export interface HintToShow {
  message: ShownMessage;
  /** How long the message stays, in milliseconds. */
  ttlMs: number;
}

export const DEFAULT_TTL_MS = 4000;
export const DEFAULT_HEADLINE = "Live Coach";

// The Unicode White_Space characters, the same set the core trims its texts with.
const WHITE_SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const EDGES = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "g");

export function trimWhiteSpace(text: string): string {
  return text.replace(EDGES, "");
}

function field(payload: unknown, key: string): unknown {
  return payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>)[key] : undefined;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/**
 * The message of a "live:hint" payload, or null when its short text is blank (such a hint is
 * ignored). Only `headline`, `text_short` and `ttl_ms` are read.
 */
export function hintToShow(payload: unknown): HintToShow | null {
  const action = trimWhiteSpace(text(field(payload, "text_short")));
  if (action === "") return null;
  const ttl = field(payload, "ttl_ms");
  const ttlMs = typeof ttl === "number" && Number.isFinite(ttl) ? Math.max(0, ttl) : DEFAULT_TTL_MS;
  const headline = trimWhiteSpace(text(field(payload, "headline"))) || DEFAULT_HEADLINE;
  return { message: { headline, action }, ttlMs };
}

/** A "live:status" payload keeps the coach active only with `active` true. */
export function statusIsActive(payload: unknown): boolean {
  return field(payload, "active") === true;
}
