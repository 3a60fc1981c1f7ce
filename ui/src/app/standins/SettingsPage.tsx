// Stand-in for the settings page until it takes its place in ../views.ts: the way back, the
// about box and the language choice.
import { useState } from "react";
import { useNavigate } from "react-router-dom";
import { AboutDialog } from "../../about";
import { LANGUAGES, useI18n, type LocalePreference } from "../../i18n";
import { TitleBar } from "../TitleBar";

export function SettingsPage() {
  const { t, preference, setPreference } = useI18n();
  const navigate = useNavigate();
  const [about, setAbout] = useState(false);
  return (
    <div className="view-standin" data-view="settings">
      <TitleBar />
      <div className="view-standin__body">
        <h1 className="about-box__title">{t("settings.title")}</h1>
        <label>
          {t("settings.language")}
          <select
            className="select-field"
            value={preference}
            onChange={(e) => setPreference(e.target.value as LocalePreference)}
          >
            <option value="auto">{t("settings.languageAuto")}</option>
            {LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.nativeName}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="btn-ghost" onClick={() => navigate("/")}>
          ← {t("app.name")}
        </button>
        <button type="button" className="btn-ghost" onClick={() => setAbout(true)}>
          {t("settings.viewAbout")}
        </button>
      </div>
      <AboutDialog open={about} onClose={() => setAbout(false)} />
    </div>
  );
}
