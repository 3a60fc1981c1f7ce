// Stand-in for the sign-in view until it takes its place in ../views.ts.
import { useState } from "react";
import { AboutDialog, BrandLogo, APP_VERSION, formatVersion } from "../../about";
import { useI18n } from "../../i18n";
import { TitleBar } from "../TitleBar";

export function LoginPage() {
  const { t } = useI18n();
  const [about, setAbout] = useState(false);
  return (
    <div className="view-standin" data-view="login">
      <TitleBar minimal />
      <div className="view-standin__body">
        <BrandLogo size={108} glass />
        <h1 className="about-box__title">{t("app.name")}</h1>
        <button type="button" className="btn-ghost" onClick={() => setAbout(true)}>
          {t("app.about")}
        </button>
        <span className="font-mono">{formatVersion(APP_VERSION)}</span>
      </div>
      <AboutDialog open={about} onClose={() => setAbout(false)} />
    </div>
  );
}
