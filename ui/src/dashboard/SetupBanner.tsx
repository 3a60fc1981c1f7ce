// The reminder that an enabled simulator has no telemetry folder yet.
import { AlertTriangle, ArrowRight } from "lucide-react";
import { useI18n } from "../i18n";

export interface SetupBannerProps {
  missingAcc: boolean;
  missingIr: boolean;
  onConfigure(): void;
}

export function SetupBanner({ missingAcc, missingIr, onConfigure }: SetupBannerProps) {
  const { t } = useI18n();
  const missing = [missingAcc ? "ACC" : null, missingIr ? "iRacing" : null].filter((n): n is string => n !== null);
  if (missing.length === 0) return null;
  const text = missing.length === 2 ? t("setup.bannerBoth") : t("setup.bannerOne", { sim: missing[0] });
  return (
    <div className="setup-banner" role="status">
      <AlertTriangle className="setup-banner__icon" size={18} aria-hidden="true" />
      <div className="setup-banner__text">
        <div className="setup-banner__title">{t("setup.bannerTitle")}</div>
        <p>{text}</p>
      </div>
      <button type="button" className="btn-primary setup-banner__button" onClick={onConfigure}>
        {t("setup.configure")} <ArrowRight size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
