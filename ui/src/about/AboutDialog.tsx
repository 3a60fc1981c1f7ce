// The about box: identity, version, build date, the compatible systems and the terms link.
import { Info, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { BrandLogo } from "./BrandLogo";
import { APP_VERSION, BUILD_DATE, DEFAULT_API_BASE_URL, PUBLISHER_NAME } from "./constants";
import { formatVersion, openExternal, readStoredApiUrl, termsUrl } from "./links";

export interface AboutDialogProps {
  open: boolean;
  onClose: () => void;
}

export function AboutDialog({ open, onClose }: AboutDialogProps) {
  const { t, locale } = useI18n();
  const [apiUrl, setApiUrl] = useState(DEFAULT_API_BASE_URL);

  // The stored address, read again at every opening; a failure keeps the one held.
  useEffect(() => {
    if (!open) return;
    let current = true;
    void readStoredApiUrl().then((url) => {
      if (current && url !== "") setApiUrl(url);
    });
    return () => {
      current = false;
    };
  }, [open]);

  if (!open) return null;
  const year = new Date().getFullYear();
  const terms = termsUrl(apiUrl, locale);

  return (
    <div className="about-backdrop" role="dialog" aria-modal="true" aria-labelledby="about-modal-title">
      <div className="glass-card about-box">
        <div className="about-box__header">
          <div className="about-box__identity">
            <BrandLogo size={48} />
            <div className="about-box__titles">
              <h2 id="about-modal-title" className="about-box__title">
                {t("app.name")}
              </h2>
              <p className="about-box__publisher">{PUBLISHER_NAME}</p>
            </div>
          </div>
          <div className="about-box__actions">
            <button type="button" className="about-box__terms" onClick={() => void openExternal(terms).catch(() => undefined)}>
              {t("login.termsLink")}
            </button>
            <button type="button" className="about-box__close" aria-label={t("common.close")} onClick={onClose}>
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        </div>

        <div className="about-box__rows">
          <div className="about-box__row">
            <span className="about-box__label">{t("app.versionLabel")}</span>
            <span className="about-box__value about-box__value--version">{formatVersion(APP_VERSION)}</span>
          </div>
          <div className="about-box__row">
            <span className="about-box__label">{t("app.buildDateLabel")}</span>
            <span className="about-box__value">{BUILD_DATE}</span>
          </div>
        </div>

        <div className="about-box__compat">
          <p className="about-box__compat-title">
            <Info size={14} aria-hidden="true" />
            {t("app.compatibleOsTitle")}
          </p>
          <p className="about-box__compat-os">{t("app.compatibleOs")}</p>
          <p className="about-box__compat-note">{t("app.compatibleOsNote")}</p>
        </div>

        <p className="about-box__copyright">{t("app.copyright", { year })}</p>

        <div className="about-box__footer">
          <button type="button" className="btn-primary" onClick={onClose}>
            {t("common.close")}
          </button>
        </div>
      </div>
    </div>
  );
}
