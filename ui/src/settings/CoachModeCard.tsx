// The live coach's card (shown while AMS2 is on): whether this installation has the coach and
// whether it runs, and the select of the coach mode.
import { useId } from "react";
import { useI18n } from "../i18n";

export const COACH_MODES = [
  ["off", "settings.coachModeOff"],
  ["text", "settings.coachModeText"],
  ["full", "settings.coachModeFull"],
] as const;

export function CoachModeCard({
  mode,
  available,
  running,
  onModeChange,
}: {
  mode: string;
  /** null until the check has answered. */
  available: boolean | null;
  running: boolean;
  onModeChange: (mode: string) => void;
}) {
  const { t } = useI18n();
  const selectId = useId();
  return (
    <div className="glass-card settings-coach-card">
      {available === false && (
        <p className="settings-coach-card__line settings-coach-card__line--amber">{t("settings.coachBuildMissing")}</p>
      )}
      {available === true && mode !== "off" && (
        <p
          className={`settings-coach-card__line settings-coach-card__line--${running ? "green" : "amber"}`}
          data-testid="coach-state"
        >
          {t(running ? "settings.coachRunning" : "settings.coachNotRunning")}
        </p>
      )}
      <h3 className="settings-coach-card__title">{t("settings.liveCoach")}</h3>
      <p className="settings-coach-card__hint">{t("settings.coachModeHint")}</p>
      <label className="settings-label" htmlFor={selectId}>
        {t("settings.coachMode")}
      </label>
      <select id={selectId} className="select-field" value={mode} onChange={(e) => onModeChange(e.target.value)}>
        {COACH_MODES.map(([value, key]) => (
          <option key={value} value={value}>
            {t(key)}
          </option>
        ))}
      </select>
    </div>
  );
}
