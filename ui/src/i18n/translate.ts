// The four text tables and the lookup of a text with its placeholders, for the whole page; the
// module's current language for code outside the component tree.
import { effectiveLocale, readPreference, type Locale } from "./locales";
import { en, type TextKey, type TextTable } from "./tables/en";
import { es } from "./tables/es";
import { it } from "./tables/it";
import { pt } from "./tables/pt";

export type { TextKey, TextTable };
export type TextValues = Record<string, unknown>;

export const I18nTable: Readonly<Record<Locale, TextTable>> = { pt, en, es, it };

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Placeholder names of a template, in order of appearance. */
export function placeholdersOf(template: string): string[] {
  return [...template.matchAll(PLACEHOLDER)].map((m) => m[1]);
}

/** The text of `key` in `locale` (falling back to English, then to the key itself), filled in. */
export function lookup(locale: Locale, key: TextKey | (string & {}), values?: TextValues): string {
  const table = I18nTable[locale] as Record<string, string | undefined>;
  const template = table[key] ?? (en as Record<string, string | undefined>)[key] ?? key;
  if (!values) return template;
  return template.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    return value === undefined ? whole : String(value);
  });
}

// Set first from the stored preference when the page's script loads, then by the provider.
let current: Locale = effectiveLocale(readPreference());

export function currentLocale(): Locale {
  return current;
}

export function setCurrentLocale(locale: Locale): void {
  current = locale;
}

/** `lookup` in the module's current language. */
export function translate(key: TextKey | (string & {}), values?: TextValues): string {
  return lookup(current, key, values);
}
