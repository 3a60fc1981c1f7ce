// One simulator of the sync status: its badge and names, its status, this run's uploads, the
// last upload and, for a folder simulator, the end of its folder.
import { Upload } from "lucide-react";
import { useI18n } from "../i18n";
import type { SimulatorEntry } from "../stores/syncStore";
import { formatUploadTime } from "../stores/time";
import { folderTail, showsFolder, simBadgeText, simStatusView } from "./model";

export function SimulatorCard({ sim }: { sim: SimulatorEntry }) {
  const { t, bcp47 } = useI18n();
  const view = simStatusView(sim.status, sim.id);
  const detail = view.detail === null ? "" : "key" in view.detail ? t(view.detail.key) : view.detail.text;
  const color = sim.color;
  const tile = {
    background: `linear-gradient(135deg, ${color}33, ${color}11)`,
    borderColor: `${color}40`,
    color,
  };
  return (
    <article className="sim-card" data-sim={sim.id}>
      <div className="sim-card__head">
        <span className="sim-card__tile" style={tile}>
          {simBadgeText(sim)}
        </span>
        <div className="sim-card__names">
          <div className="sim-card__short">{sim.short_name}</div>
          <div className="sim-card__name">{sim.name}</div>
        </div>
      </div>
      <div className="sim-card__status">
        <div className={`sim-card__state sim-tone--${view.tone}`}>
          <span className={`status-dot ${view.dot}`} aria-hidden="true" />
          <span className="sim-card__label">{view.label === "—" ? "—" : t(view.label)}</span>
        </div>
        {detail !== "" && <div className="sim-card__detail">{detail}</div>}
      </div>
      <div className="sim-card__foot">
        <div className="sim-card__row">
          <span>
            <Upload size={12} aria-hidden="true" /> {t("sim.session")}
          </span>
          <span className="sim-card__mono sim-card__uploads">{String(sim.files_uploaded_session ?? 0)}</span>
        </div>
        <div className="sim-card__row">
          <span>{t("sim.lastUpload")}</span>
          <span className="sim-card__mono sim-card__last">
            {sim.last_upload_at ? formatUploadTime(sim.last_upload_at, bcp47) : t("sim.never")}
          </span>
        </div>
        {showsFolder(sim) ? (
          <div className="sim-card__folder" title={sim.watch_path ?? ""}>
            {folderTail(sim.watch_path ?? "")}
          </div>
        ) : null}
      </div>
    </article>
  );
}
