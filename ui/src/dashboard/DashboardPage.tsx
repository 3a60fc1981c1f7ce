// The signed-in view (/): who is signed in and whether the service answers, one card per
// simulator, this run's counts, the last activity and the activity list. While shown it keeps the
// sync store current: one refresh at once, two refresh timers and the nine sync listeners, paced
// down to one refresh a minute while the window is hidden (refreshPacing.ts).
import { AlertCircle, CheckCircle2, Clock, Loader2, LogOut, RefreshCw, Settings, Upload, Wifi, WifiOff, Zap } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { TitleBar } from "../app/TitleBar";
import { invoke, type UnlistenFn } from "../bridge";
import { useI18n } from "../i18n";
import { SessionNotice } from "../login/SessionNotice";
import { useAuthStore } from "../stores/authStore";
import type { FeedbackKind } from "../stores/activity";
import { useSyncStore } from "../stores/syncStore";
import { ActivityFeed } from "./ActivityFeed";
import { setupNeeds } from "./model";
import { SectionHeader, ServiceWordmark, StatCell } from "./parts";
import { startRefreshPacer } from "./refreshPacing";
import { SetupBanner } from "./SetupBanner";
import { SimulatorCard } from "./SimulatorCard";
import { StatusNotice } from "./StatusNotice";
import "./dashboard.css";

const GREEN = "#4ade80";
const YELLOW = "#facc15";
const SLATE = "#94a3b8";

function LastActivity({ text, kind }: { text: string; kind: FeedbackKind }) {
  const icon =
    kind === "error" ? <AlertCircle size={14} /> : kind === "progress" ? <Loader2 size={14} className="animate-spin" /> : <CheckCircle2 size={14} />;
  return (
    <span className={`last-activity last-activity--${kind}`} title={text}>
      <span aria-hidden="true">{icon}</span>
      <span className="last-activity__text">{text}</span>
    </span>
  );
}

export function DashboardPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const sync = useSyncStore();
  const { user, logout, sessionNotice } = useAuthStore();
  const [settings, setSettings] = useState<unknown>(null);
  const [forcing, setForcing] = useState(false);
  const busy = sync.isRefreshing || forcing;

  useEffect(() => {
    let left = false;
    let removeListeners: UnlistenFn | null = null;
    const store = useSyncStore.getState();
    const pacer = startRefreshPacer(() => useSyncStore.getState().refresh());
    invoke<unknown>("cmd_get_settings").then(
      (answer) => {
        if (!left) setSettings(answer);
      },
      () => undefined,
    );
    store.startListening(pacer.request).then(
      (remove) => {
        // Registered only after the page was left: removed at once.
        if (left) void remove();
        else removeListeners = remove;
      },
      () => undefined,
    );
    return () => {
      left = true;
      pacer.stop();
      if (removeListeners) void removeListeners();
    };
  }, []);

  const forceSync = async () => {
    setForcing(true);
    try {
      await sync.refresh({ forceScan: true, manual: true });
    } finally {
      setForcing(false);
    }
  };
  const [signingOut, setSigningOut] = useState(false);
  const signOut = async () => {
    setSigningOut(true);
    await logout();
    navigate("/login");
  };

  const needs = settings === null ? null : setupNeeds(settings);
  const feedbackKind = sync.refreshFeedbackKind === "error" || sync.refreshFeedbackKind === "success" ? sync.refreshFeedbackKind : "info";
  const who = user ? user.name || user.email : "";

  const iconButton = (label: string, onClick: () => void, icon: ReactNode, disabled = false, className = "") => (
    <button type="button" className={`dash-icon-button ${className}`} title={label} aria-label={label} onClick={onClick} disabled={disabled}>
      {icon}
    </button>
  );

  return (
    <div className="dashboard" data-view="dashboard">
      <TitleBar minimal />
      <header className="dash-header">
        <div className="dash-header__who">
          <ServiceWordmark theme="dark" />
          <div className="dash-header__user">{who}</div>
        </div>
        <div className="dash-header__actions">
          <span className={`dash-pill ${sync.isConnected ? "dash-pill--online" : "dash-pill--offline"}`}>
            {sync.isConnected ? <Wifi size={12} aria-hidden="true" /> : <WifiOff size={12} aria-hidden="true" />}
            {t(sync.isConnected ? "dashboard.online" : "dashboard.offline")}
          </span>
          {iconButton(
            t("dashboard.forceSync"),
            () => void forceSync(),
            <Zap size={16} className={forcing ? "dash-accent animate-pulse" : undefined} aria-hidden="true" />,
            busy,
            "dash-force",
          )}
          {iconButton(
            t("dashboard.refresh"),
            () => void sync.refresh({ manual: true }),
            <RefreshCw size={16} className={sync.isRefreshing ? "animate-spin dash-accent" : undefined} aria-hidden="true" />,
            busy,
            "dash-refresh",
          )}
          {iconButton(t("dashboard.settings"), () => navigate("/settings"), <Settings size={16} aria-hidden="true" />, false, "dash-settings")}
          {iconButton(t("dashboard.logout"), () => void signOut(), <LogOut size={16} aria-hidden="true" />, signingOut, "dash-logout")}
        </div>
      </header>

      {sessionNotice !== null && (
        <div className="dash-band">
          <SessionNotice />
        </div>
      )}
      {needs?.needsSetup && (
        <div className="dash-band">
          <SetupBanner missingAcc={needs.missingAcc} missingIr={needs.missingIr} onConfigure={() => navigate("/settings")} />
        </div>
      )}
      {sync.refreshFeedback && (
        <div className="dash-band">
          <StatusNotice kind={feedbackKind} message={sync.refreshFeedback} loading={sync.isRefreshing} />
        </div>
      )}

      <div className="dash-stats">
        <StatCell icon={<Upload size={16} />} label={t("dashboard.sentSession")} value={String(sync.totalUploadedSession)} color={GREEN} />
        <StatCell
          icon={<Clock size={16} />}
          label={t("dashboard.inQueue")}
          value={String(sync.pendingUploads)}
          color={sync.pendingUploads > 0 ? YELLOW : SLATE}
        />
        <div className="dash-stats__activity">
          {sync.lastActivity && <LastActivity text={sync.lastActivity} kind={sync.lastActivityKind} />}
          {sync.uploadInProgress && (
            <span className="dash-upload-marker" title={`Upload em curso: ${sync.uploadInProgress}`}>
              <Loader2 size={10} className="animate-spin" aria-hidden="true" />
              {t("dashboard.uploadActive")}
            </span>
          )}
        </div>
      </div>

      <main className="dash-body">
        <SectionHeader label={t("dashboard.connections")} />
        <div className="dash-sims">
          {sync.simulators.map((sim) => (
            <SimulatorCard key={sim.id} sim={sim} />
          ))}
        </div>
        <SectionHeader label={t("dashboard.activity")} />
        <ActivityFeed history={sync.uploadHistory} liveFeed={sync.liveFeed} storageQuotaExhausted={sync.storageQuotaExhausted} />
      </main>
    </div>
  );
}
