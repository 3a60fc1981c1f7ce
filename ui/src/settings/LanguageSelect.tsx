// The language of the pages: "auto" or one of the four languages, applied at once (no save).
import { useId } from "react";
import { LANGUAGES, useI18n, type LocalePreference } from "../i18n";

export function LanguageSelect() {
  const { t, preference, setPreference } = useI18n();
  const selectId = useId();
  return (
    <div className="settings-language">
      <label className="settings-label" htmlFor={selectId}>
        {t("settings.language")}
      </label>
      <select
        id={selectId}
        className="select-field"
        value={preference}
        onChange={(event) => setPreference(event.target.value as LocalePreference)}
      >
        <option value="auto">{t("settings.languageAuto")}</option>
        {LANGUAGES.map((l) => (
          <option key={l.code} value={l.code}>
            {l.nativeName}
          </option>
        ))}
      </select>
    </div>
  );
}
