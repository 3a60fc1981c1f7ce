// The four languages of the main page, the stored preference and how "auto" is resolved.

export type Locale = "pt" | "en" | "es" | "it";
export type LocalePreference = "auto" | Locale;

export interface LanguageInfo {
  code: Locale;
  nativeName: string;
  bcp47: string;
}

export const LANGUAGES: readonly LanguageInfo[] = [
  { code: "pt", nativeName: "Português (Brasil)", bcp47: "pt-BR" },
  { code: "en", nativeName: "English", bcp47: "en-US" },
  { code: "es", nativeName: "Español", bcp47: "es-ES" },
  { code: "it", nativeName: "Italiano", bcp47: "it-IT" },
];

export const LOCALES: readonly Locale[] = LANGUAGES.map((l) => l.code);

/** The local-storage key of the preference. */
export const LOCALE_STORAGE_KEY = "velmora_locale";

export function isLocale(value: unknown): value is Locale {
  return typeof value === "string" && (LOCALES as readonly string[]).includes(value);
}

export function bcp47Of(locale: Locale): string {
  return LANGUAGES.find((l) => l.code === locale)!.bcp47;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored preference; anything unreadable or unknown counts as "auto". */
export function readPreference(): LocalePreference {
  try {
    const stored = storage()?.getItem(LOCALE_STORAGE_KEY);
    return isLocale(stored) ? stored : "auto";
  } catch {
    return "auto";
  }
}

/** Stores the preference; a failed write is ignored (it then lasts until the next load). */
export function writePreference(preference: LocalePreference): void {
  try {
    storage()?.setItem(LOCALE_STORAGE_KEY, preference);
  } catch {
    // nothing to do: the preference lives on in memory
  }
}

interface LanguageSource {
  languages?: readonly string[] | null;
  language?: string | null;
}

function browserLanguages(): LanguageSource | null {
  return typeof navigator === "undefined" ? null : navigator;
}

/** The first of the web view's preferred languages that is one of ours; "en" otherwise. */
export function resolveAutoLocale(source: LanguageSource | null = browserLanguages()): Locale {
  if (!source) return "en";
  const list = source.languages && source.languages.length > 0 ? source.languages : source.language ? [source.language] : [];
  for (const entry of list) {
    const tag = String(entry).toLowerCase();
    const found = LOCALES.find((code) => tag === code || tag.startsWith(code + "-"));
    if (found) return found;
  }
  return "en";
}

export function effectiveLocale(preference: LocalePreference, source?: LanguageSource | null): Locale {
  return preference === "auto" ? resolveAutoLocale(source === undefined ? browserLanguages() : source) : preference;
}
