// The dashboard's activity list: the storage alert, the newest live entries and the latest
// upload history rows; the how-it-works panel while both lists are empty.
import { AlertCircle, AlertTriangle, ArrowUp, CheckCircle2, Clock, FolderOpen, Radio, Upload } from "lucide-react";
import { useI18n, type TextKey } from "../i18n";
import type { ActivityEntry, FeedbackKind } from "../stores/activity";
import { simColor } from "../stores/activity";
import type { HistoryRow } from "../stores/syncStore";
import { formatFeedTime } from "../stores/time";
import { historyStatusKey } from "./model";

export const FEED_ROWS = 6;
export const HISTORY_ROWS = 4;

export interface ActivityFeedProps {
  history: HistoryRow[];
  liveFeed: ActivityEntry[];
  storageQuotaExhausted?: boolean;
}

function SimBadge({ simId }: { simId: string }) {
  const color = simColor(simId);
  return (
    <span className="sim-badge" style={{ color, background: `${color}15`, borderColor: `${color}30` }}>
      {simId.toUpperCase()}
    </span>
  );
}

const FEED_ICONS: Record<FeedbackKind, { Icon: typeof Clock; tone: string }> = {
  success: { Icon: CheckCircle2, tone: "green" },
  error: { Icon: AlertCircle, tone: "red" },
  progress: { Icon: ArrowUp, tone: "red" },
  info: { Icon: Clock, tone: "yellow" },
};

function historyIcon(status: string) {
  if (status === "completed") return <CheckCircle2 className="feed-icon feed-tone--green" size={14} aria-hidden="true" />;
  if (status === "pending") return <Clock className="feed-icon feed-tone--yellow" size={14} aria-hidden="true" />;
  return <AlertCircle className="feed-icon feed-tone--red" size={14} aria-hidden="true" />;
}

export function HowItWorksPanel() {
  const { t } = useI18n();
  const steps: { Icon: typeof Clock; title: TextKey; body: TextKey }[] = [
    { Icon: Radio, title: "activity.step1Title", body: "activity.step1Body" },
    { Icon: FolderOpen, title: "activity.step2Title", body: "activity.step2Body" },
    { Icon: Upload, title: "activity.step3Title", body: "activity.step3Body" },
  ];
  return (
    <section className="how-it-works">
      <h3 className="how-it-works__heading">{t("activity.howItWorks")}</h3>
      <ol className="how-it-works__steps">
        {steps.map(({ Icon, title, body }, i) => (
          <li key={title} className="how-it-works__step">
            <span className="how-it-works__tile" aria-hidden="true">
              <Icon size={16} />
            </span>
            <div>
              <div className="how-it-works__title">
                {i + 1}. {t(title)}
              </div>
              <p className="how-it-works__body">{t(body)}</p>
            </div>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function ActivityFeed({ history, liveFeed, storageQuotaExhausted = false }: ActivityFeedProps) {
  const { t, bcp47 } = useI18n();
  if (liveFeed.length === 0 && history.length === 0) return <HowItWorksPanel />;
  return (
    <div className="activity-feed">
      {storageQuotaExhausted && (
        <div className="activity-feed__alert" role="alert">
          <AlertTriangle size={16} aria-hidden="true" />
          <span>{t("sync.storageQuotaExhausted")}</span>
        </div>
      )}
      <ul className="activity-feed__list">
        {liveFeed.slice(0, FEED_ROWS).map((entry) => {
          const { Icon, tone } = FEED_ICONS[entry.kind] ?? FEED_ICONS.info;
          return (
            <li key={entry.id} className="feed-row" data-kind={entry.kind}>
              <Icon className={`feed-icon feed-tone--${tone}`} size={14} aria-hidden="true" />
              {entry.sim_id !== undefined && <SimBadge simId={entry.sim_id} />}
              <span className="feed-row__message" title={entry.message}>
                {entry.message}
              </span>
              <time className="feed-row__time">{formatFeedTime(entry.at, bcp47)}</time>
            </li>
          );
        })}
        {history.slice(0, HISTORY_ROWS).map((row, i) => (
          <li key={`h-${i}-${row.session_name}`} className="feed-row feed-row--history" data-status={row.status}>
            {historyIcon(row.status)}
            <SimBadge simId={String(row.sim_id ?? "")} />
            <span className="feed-row__message feed-row__session">
              {row.session_name} ({t(historyStatusKey(row.status))})
            </span>
            <time className="feed-row__time">{formatFeedTime(row.created_at, bcp47)}</time>
          </li>
        ))}
      </ul>
    </div>
  );
}
