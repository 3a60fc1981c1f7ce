// The language context of the main page: the preference, the effective language, `t`, and the
// report of the effective language to the core.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { invoke, isInShell } from "../bridge";
import {
  bcp47Of,
  effectiveLocale,
  readPreference,
  writePreference,
  type Locale,
  type LocalePreference,
} from "./locales";
import { lookup, setCurrentLocale, type TextKey, type TextValues } from "./translate";

export interface I18nContextValue {
  locale: Locale;
  preference: LocalePreference;
  bcp47: string;
  setPreference: (preference: LocalePreference) => void;
  t: (key: TextKey | (string & {}), values?: TextValues) => string;
}

const I18nContext = createContext<I18nContextValue | null>(null);

export function LocaleProvider({ children }: { children: ReactNode }) {
  const [preference, setPreferenceState] = useState<LocalePreference>(readPreference);
  const locale = useMemo(() => effectiveLocale(preference), [preference]);

  useEffect(() => {
    setCurrentLocale(locale);
    // The core keeps the language for the live coach; its answer does not matter here.
    if (isInShell()) void invoke("cmd_set_ui_locale", { locale }).catch(() => undefined);
  }, [locale]);

  const setPreference = useCallback((next: LocalePreference) => {
    writePreference(next);
    setCurrentLocale(effectiveLocale(next));
    setPreferenceState(next);
  }, []);

  const t = useCallback((key: TextKey | (string & {}), values?: TextValues) => lookup(locale, key, values), [locale]);

  const value = useMemo(
    () => ({ locale, preference, bcp47: bcp47Of(locale), setPreference, t }),
    [locale, preference, setPreference, t],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nContextValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within LocaleProvider");
  return value;
}
