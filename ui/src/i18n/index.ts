// The main page's languages: tables, lookup, preference and the provider every view reads.
export * from "./locales";
export { I18nTable, currentLocale, lookup, placeholdersOf, translate, type TextKey, type TextValues } from "./translate";
export { LocaleProvider, useI18n, type I18nContextValue } from "./LocaleProvider";
