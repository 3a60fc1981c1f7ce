// Times of the sync picture as the user reads them: local time in the tag of the page's language.
import { bcp47Of, currentLocale } from "../i18n";

/** The BCP-47 tag of the page's current language. */
export function currentTag(): string {
  return bcp47Of(currentLocale());
}

// SQLite's datetime text (date, a blank, time; UTC without a zone) or RFC 3339 with its zone.
const TIME_TEXT =
  /^(\d{4}-\d{2}-\d{2})[ Tt](\d{2}:\d{2})(:\d{2})?(?:\.(\d+))?(Z|z|[+-]\d{2}:\d{2})?$/;

/**
 * The instant of a time text from the core, or null when it is none. A text without a zone is
 * UTC. The text is rewritten into the one ISO form every engine reads alike ("T", at most three
 * fraction digits, a zone) before it reaches `Date`: one engine rejects the blank form, another
 * reads it as local time.
 */
export function parseUtcTime(value: unknown): Date | null {
  if (typeof value !== "string") return null;
  const m = TIME_TEXT.exec(value.trim());
  if (!m) return null;
  const [, day, hourMinute, seconds = ":00", fraction, zone = "Z"] = m;
  const millis = fraction === undefined ? "" : "." + fraction.slice(0, 3).padEnd(3, "0");
  const date = new Date(`${day}T${hourMinute}${seconds}${millis}${zone.toUpperCase()}`);
  return Number.isNaN(date.getTime()) ? null : date;
}

const NO_TIME = "—";

function format(value: unknown, options: Intl.DateTimeFormatOptions, tag: string): string {
  const date = parseUtcTime(value);
  return date ? date.toLocaleString(tag, options) : NO_TIME;
}

/** A simulator's last upload: day, month, year, hour and minute; "—" when there is no valid time. */
export function formatUploadTime(value: unknown, tag: string = currentTag()): string {
  return format(value, { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit" }, tag);
}

/** A feed or history row: day, month, hour and minute. */
export function formatFeedTime(value: unknown, tag: string = currentTag()): string {
  return format(value, { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" }, tag);
}

/** The current local time with hour, minute and second. */
export function clockTime(tag: string = currentTag(), now: Date = new Date()): string {
  return now.toLocaleTimeString(tag, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}
