// One simulator's card: badge, name and enable switch; while enabled, its telemetry folder with
// the folder picker and, for a simulator without a folder, a hint.
import { useId } from "react";
import { useI18n } from "../i18n";
import { FOLDER_PLACEHOLDER } from "./folderPlaceholder";
import { Switch } from "./SwitchRow";

export interface SettingsSimCardProps {
  name: string;
  shortName: string;
  color: string;
  enabled: boolean;
  watchPath?: string | null;
  showWatchPath?: boolean;
  enabledHint?: string;
  onToggle: (enabled: boolean) => void;
  onPathChange?: (text: string) => void;
  onBrowse?: () => void;
}

export function SettingsSimCard({
  name,
  shortName,
  color,
  enabled,
  watchPath,
  showWatchPath = true,
  enabledHint,
  onToggle,
  onPathChange,
  onBrowse,
}: SettingsSimCardProps) {
  const { t } = useI18n();
  const folderId = useId();
  return (
    <div className="glass-card settings-sim-card" data-sim={shortName}>
      <div className="settings-sim-card__head">
        <span
          className="settings-sim-card__badge"
          style={{ color, background: `${color}20`, borderColor: `${color}40` }}
        >
          {shortName}
        </span>
        <span className="settings-sim-card__name">{name}</span>
        <Switch checked={enabled} label={t("settings.enableSim", { name })} onChange={onToggle} />
      </div>
      {enabled && showWatchPath && (
        <div className="settings-sim-card__folder">
          <label className="settings-label" htmlFor={folderId}>
            {t("settings.telemetryFolder")}
          </label>
          <div className="settings-folder-row">
            <input
              type="text"
              className="input-field settings-mono"
              value={watchPath ?? ""}
              placeholder={FOLDER_PLACEHOLDER}
              spellCheck={false}
              id={folderId}
              onChange={(event) => onPathChange?.(event.target.value)}
            />
            <button type="button" className="btn-ghost" onClick={onBrowse}>
              {t("settings.browse")}
            </button>
          </div>
        </div>
      )}
      {enabled && enabledHint && <p className="settings-sim-card__hint">{enabledHint}</p>}
    </div>
  );
}
