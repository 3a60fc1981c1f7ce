// The dialog of folders a detection did not find: one row per simulator, each with its folder
// field and the folder picker. Only its close cross and "Continuar" close it.
import { Folder, X } from "lucide-react";
import { useId } from "react";
import { useI18n } from "../i18n";
import { FOLDER_PLACEHOLDER } from "./folderPlaceholder";
import type { AppSettings, FolderSim, MissingSim } from "./model";
import { FOLDER_FIELD } from "./model";

const isFolderSim = (id: string): id is FolderSim => id === "acc" || id === "iracing";

export function SimPathsDialog({
  missing,
  settings,
  onPathChange,
  onBrowse,
  onDismiss,
}: {
  missing: MissingSim[];
  settings: AppSettings;
  onPathChange: (sim: FolderSim, text: string) => void;
  onBrowse: (sim: FolderSim) => void;
  onDismiss: () => void;
}) {
  const { t } = useI18n();
  return (
    <div className="settings-modal">
      <div
        className="glass-card animate-slide-up settings-modal__card"
        role="dialog"
        aria-modal="true"
        aria-labelledby="sim-paths-modal-title"
      >
        <div className="settings-modal__head">
          <div>
            <h2 id="sim-paths-modal-title" className="settings-modal__title">
              {t("modal.pathsTitle")}
            </h2>
            <p className="settings-modal__intro">
              {t(missing.length === 1 ? "modal.pathsIntroOne" : "modal.pathsIntroMany")}
            </p>
          </div>
          <button type="button" className="settings-icon-button" aria-label={t("common.close")} onClick={onDismiss}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <div className="settings-modal__body">
          {missing.map((entry) => (
            <PathRow
              key={entry.id}
              entry={entry}
              folder={isFolderSim(entry.id) ? settings[FOLDER_FIELD[entry.id]] : null}
              onPathChange={(text) => isFolderSim(entry.id) && onPathChange(entry.id, text)}
              onBrowse={() => isFolderSim(entry.id) && onBrowse(entry.id)}
            />
          ))}
        </div>
        <div className="settings-modal__foot">
          <button type="button" className="btn-primary" onClick={onDismiss}>
            {t("modal.continue")}
          </button>
        </div>
      </div>
    </div>
  );
}

function PathRow({
  entry,
  folder,
  onPathChange,
  onBrowse,
}: {
  entry: MissingSim;
  folder: string | null;
  onPathChange: (text: string) => void;
  onBrowse: () => void;
}) {
  const { t } = useI18n();
  const fieldId = useId();
  return (
    <div className="settings-modal__row" data-sim-id={entry.id}>
      <p className="settings-modal__name">{entry.name}</p>
      <p className="settings-modal__hint">{entry.hint}</p>
      <label className="settings-label" htmlFor={fieldId}>
        {t("modal.folderPath")}
      </label>
      <div className="settings-folder-row">
        <input
          id={fieldId}
          type="text"
          className="input-field settings-mono"
          value={folder ?? ""}
          placeholder={FOLDER_PLACEHOLDER}
          spellCheck={false}
          onChange={(event) => onPathChange(event.target.value)}
        />
        <button type="button" className="btn-ghost settings-browse" onClick={onBrowse}>
          <Folder size={14} aria-hidden="true" />
          {t("settings.browse")}
        </button>
      </div>
    </div>
  );
}
