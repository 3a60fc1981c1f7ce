// The settings view (route "/settings"): the whole settings record in one form with one save,
// the simulators' folders found automatically or picked, the live coach's mode, the language of
// the pages and the about box.
import { ArrowLeft, Info, RefreshCw, Save } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router-dom";
import { AboutDialog } from "../about";
import { TitleBar } from "../app/TitleBar";
import { StatusNotice } from "../dashboard/StatusNotice";
import { useI18n } from "../i18n";
import { bridgeSettingsCalls } from "./calls";
import { CoachModeCard } from "./CoachModeCard";
import { SettingsController } from "./controller";
import { LanguageSelect } from "./LanguageSelect";
import { FOLDER_FIELD, type AppSettings, type Feedback, type FolderSim } from "./model";
import { SettingsSimCard } from "./SettingsSimCard";
import { SimPathsDialog } from "./SimPathsDialog";
import { SwitchRow } from "./SwitchRow";
import "./settings.css";

const PICKER_TITLE = { acc: "settings.dialogAccFolder", iracing: "settings.dialogIrFolder" } as const;

const FOLDER_SIMS: { sim: FolderSim; name: string; shortName: string; color: string }[] = [
  { sim: "acc", name: "Assetto Corsa Competizione", shortName: "ACC", color: "#00D4FF" },
  { sim: "iracing", name: "iRacing", shortName: "iR", color: "#FF6B35" },
];
const ENABLED_FIELD = { acc: "acc_enabled", iracing: "iracing_enabled" } as const satisfies Record<FolderSim, keyof AppSettings>;

const SWITCHES = [
  { field: "start_on_boot", label: "settings.startOnBoot" },
  { field: "minimize_to_tray", label: "settings.minimizeToTray" },
  { field: "show_notifications", label: "settings.notifications" },
] as const satisfies readonly { field: keyof AppSettings; label: string }[];

export function SettingsPage({ controller: given }: { controller?: SettingsController } = {}) {
  const { t, locale } = useI18n();
  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  // One controller per visit; its return to "/" outlives the page.
  const [controller] = useState(
    () => given ?? new SettingsController(bridgeSettingsCalls(() => navigateRef.current("/"))),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.current);
  const [aboutOpen, setAboutOpen] = useState(false);

  // At the start of the visit and whenever the language in effect changes.
  useEffect(() => {
    void controller.enter();
  }, [controller, locale]);

  const form = state.form;
  if (!form) {
    return (
      <div className="settings-page settings-page--loading" data-view="settings" aria-busy="true">
        <span className="settings-spinner" aria-hidden="true" />
      </div>
    );
  }

  const feedbackText = (f: Feedback) => ("text" in f ? f.text : t(f.key));
  const browse = (sim: FolderSim) => void controller.browse(sim, t(PICKER_TITLE[sim]));

  return (
    <div className="settings-page" data-view="settings">
      <TitleBar />
      <div className="settings-page__body">
        <header className="settings-header">
          <button
            type="button"
            className="settings-icon-button settings-back"
            aria-label={t("settings.back")}
            onClick={() => navigate("/")}
          >
            <ArrowLeft size={18} aria-hidden="true" />
          </button>
          <h1 className="settings-header__title">{t("settings.title")}</h1>
        </header>

        <section className="settings-section" aria-labelledby="settings-platform">
          <h2 id="settings-platform" className="settings-section__heading">
            {t("settings.platform")}
          </h2>
          <div className="glass-card settings-card">
            <label className="settings-label" htmlFor="settings-api-url">
              {t("login.apiUrl")}
            </label>
            <input
              id="settings-api-url"
              type="url"
              className="input-field settings-mono settings-mono--small"
              value={form.api_base_url}
              spellCheck={false}
              onChange={(event) => controller.edit({ api_base_url: event.target.value })}
            />
          </div>
        </section>

        <section className="settings-section" aria-labelledby="settings-simulators">
          <div className="settings-section__row">
            <h2 id="settings-simulators" className="settings-section__heading">
              {t("settings.simulators")}
            </h2>
            <button
              type="button"
              className="btn-ghost settings-detect"
              disabled={state.detecting}
              onClick={() => controller.detectNow()}
            >
              <RefreshCw
                size={14}
                aria-hidden="true"
                className={state.detecting ? "animate-spin settings-spin--orange" : undefined}
              />
              {t(state.detecting ? "settings.detecting" : "settings.autoDetect")}
            </button>
          </div>
          {(state.detecting || state.feedback) && (
            <StatusNotice
              kind={state.feedback?.kind ?? "info"}
              message={state.feedback ? feedbackText(state.feedback) : t("settings.detectSearching")}
              loading={state.detecting}
            />
          )}
          {FOLDER_SIMS.map(({ sim, name, shortName, color }) => (
            <SettingsSimCard
              key={sim}
              name={name}
              shortName={shortName}
              color={color}
              enabled={form[ENABLED_FIELD[sim]]}
              watchPath={form[FOLDER_FIELD[sim]]}
              onToggle={(on) => controller.edit({ [ENABLED_FIELD[sim]]: on })}
              onPathChange={(text) => controller.typeFolder(sim, text)}
              onBrowse={() => browse(sim)}
            />
          ))}
          <SettingsSimCard
            name="Automobilista 2"
            shortName="AMS2"
            color="#27AE60"
            enabled={form.ams2_enabled}
            showWatchPath={false}
            enabledHint={t("settings.ams2SharedMemoryHint")}
            onToggle={(on) => controller.edit({ ams2_enabled: on })}
          />
          {form.ams2_enabled && (
            <CoachModeCard
              mode={form.coach_mode}
              available={state.liveAvailable}
              running={state.liveRunning}
              onModeChange={(mode) => controller.edit({ coach_mode: mode })}
            />
          )}
        </section>

        <section className="settings-section" aria-labelledby="settings-general">
          <h2 id="settings-general" className="settings-section__heading">
            {t("settings.general")}
          </h2>
          <div className="glass-card settings-card">
            <LanguageSelect />
            {SWITCHES.map(({ field, label }) => (
              <SwitchRow
                key={field}
                label={t(label)}
                checked={form[field]}
                onChange={(on) => controller.edit({ [field]: on })}
              />
            ))}
          </div>
        </section>

        <section className="settings-section" aria-labelledby="settings-about">
          <h2 id="settings-about" className="settings-section__heading">
            {t("settings.aboutSection")}
          </h2>
          <div className="glass-card settings-card settings-about">
            <div>
              <p className="settings-about__name">{t("app.name")}</p>
              <p className="settings-about__description">{t("settings.aboutDescription")}</p>
            </div>
            <button type="button" className="btn-ghost settings-about__button" onClick={() => setAboutOpen(true)}>
              <Info size={14} aria-hidden="true" />
              {t("settings.viewAbout")}
            </button>
          </div>
        </section>
      </div>

      <footer className="settings-footer">
        <button
          type="button"
          className="btn-primary settings-save"
          disabled={state.saving}
          aria-busy={state.saving}
          aria-label={state.saving ? t("settings.save") : undefined}
          onClick={() => void controller.save()}
        >
          {state.saving ? (
            <RefreshCw size={16} aria-hidden="true" className="animate-spin" />
          ) : state.saved ? (
            t("settings.saved")
          ) : (
            <>
              <Save size={16} aria-hidden="true" />
              {t("settings.save")}
            </>
          )}
        </button>
      </footer>

      {state.pathsDialogOpen && state.missing.length > 0 && (
        <SimPathsDialog
          missing={state.missing}
          settings={form}
          onPathChange={(sim, text) => controller.typeFolderInDialog(sim, text)}
          onBrowse={browse}
          onDismiss={() => controller.closePathsDialog()}
        />
      )}
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
    </div>
  );
}
