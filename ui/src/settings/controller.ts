// One visit of the settings page: the form and its loads, the folder detection with its dialog of
// folders not found, the folder picker, the live-coach check and the save sequence. All of it runs
// on the page's event thread; calls may overlap, and a newer load supersedes an older one.
import { setupNeeds } from "../dashboard/model";
import {
  detectFeedback,
  detectPayload,
  FOLDER_FIELD,
  mergeDetected,
  rejectionText,
  type AppSettings,
  type DetectAnswer,
  type DetectPayload,
  type Feedback,
  type FolderSim,
  type MissingSim,
} from "./model";

/** What the page asks of the core and the shell. */
export interface SettingsCalls {
  getSettings(): Promise<AppSettings>;
  saveSettings(settings: AppSettings): Promise<unknown>;
  detectSimPaths(payload: DetectPayload): Promise<DetectAnswer>;
  liveAvailable(): Promise<unknown>;
  liveStatus(): Promise<unknown>;
  liveApplySettings(): Promise<unknown>;
  /** The folder picker; its answer is the chosen folder when it is a non-empty text. */
  pickFolder(title: string): Promise<unknown>;
  /** The page's alert box: never waited for. */
  alert(text: string): void;
  /** Goes to the dashboard. */
  goHome(): void;
  setTimeout(callback: () => void, ms: number): void;
}

export interface SettingsState {
  form: AppSettings | null;
  saving: boolean;
  saved: boolean;
  detecting: boolean;
  feedback: Feedback | null;
  missing: MissingSim[];
  pathsDialogOpen: boolean;
  /** null until the first check has answered. */
  liveAvailable: boolean | null;
  liveRunning: boolean;
}

export const RETURN_HOME_MS = 2000;

const initial: SettingsState = {
  form: null,
  saving: false,
  saved: false,
  detecting: false,
  feedback: null,
  missing: [],
  pathsDialogOpen: false,
  liveAvailable: null,
  liveRunning: false,
};

export interface DetectOptions {
  showModal?: boolean;
}

export class SettingsController {
  private state: SettingsState = initial;
  private readonly subscribers = new Set<() => void>();
  private loadRun = 0;
  private autoDetectStarted = false;

  constructor(private readonly calls: SettingsCalls) {}

  current = (): SettingsState => this.state;

  subscribe = (callback: () => void): (() => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  /**
   * Loads the form (dropping unsaved edits), checks the live coach and, once per visit, detects
   * the folders when an enabled simulator has none. Runs at the start of a visit and again after
   * every change of the language in effect.
   */
  async enter(): Promise<void> {
    const run = ++this.loadRun;
    const settings = await this.calls.getSettings();
    if (run !== this.loadRun) return;
    this.update({ form: settings });
    void this.checkLiveCoach();
    // The same rule as the dashboard's set-up reminder: an enabled ACC or iRacing without a folder.
    if (!this.autoDetectStarted && setupNeeds(settings).needsSetup) {
      this.autoDetectStarted = true;
      await this.detectSimPaths(settings).catch(() => undefined);
    }
  }

  async checkLiveCoach(): Promise<void> {
    try {
      await this.calls.liveAvailable();
      this.update({ liveAvailable: true });
      const running = await this.calls.liveStatus();
      this.update({ liveRunning: running === true });
    } catch {
      this.update({ liveAvailable: false, liveRunning: false });
    }
  }

  /**
   * Detects both folders from `settings` and replaces the whole form with a copy of `settings`
   * holding each folder found. Rejects when the command does (the feedback line says so).
   */
  async detectSimPaths(settings: AppSettings, options: DetectOptions = {}): Promise<AppSettings> {
    this.update({ detecting: true, feedback: { kind: "info", key: "settings.detectSearching" } });
    try {
      const answer = await this.calls.detectSimPaths(detectPayload(settings));
      const missing = Array.isArray(answer.missing) ? answer.missing : [];
      const merged = mergeDetected(settings, answer);
      const withDialog = options.showModal !== false && missing.length > 0;
      this.update({
        form: merged,
        feedback: detectFeedback(settings, merged, missing),
        missing: withDialog ? missing : [],
        pathsDialogOpen: withDialog,
      });
      return merged;
    } catch (e) {
      this.update({
        feedback: e instanceof Error ? { kind: "error", text: e.message } : { kind: "error", key: "settings.detectError" },
      });
      throw e;
    } finally {
      this.update({ detecting: false });
    }
  }

  /** The "Auto-detectar" button: a detection of the form as it stands. */
  detectNow(): void {
    const form = this.state.form;
    if (form && !this.state.detecting) void this.detectSimPaths(form).catch(() => undefined);
  }

  edit(changes: Partial<AppSettings>): void {
    const form = this.state.form;
    if (form) this.update({ form: { ...form, ...changes } });
  }

  /** A folder typed into a simulator's card: an emptied field stores null. */
  typeFolder(sim: FolderSim, text: string): void {
    this.edit({ [FOLDER_FIELD[sim]]: text === "" ? null : text });
  }

  /** A folder typed into a row of the dialog: as in the card, and a non-blank text settles the row. */
  typeFolderInDialog(sim: FolderSim, text: string): void {
    this.typeFolder(sim, text);
    if (text.trim() !== "") this.settleRow(sim);
  }

  /** The folder picker for `sim`; a chosen folder goes into the form and settles its dialog row. */
  async browse(sim: FolderSim, title: string): Promise<void> {
    let chosen: unknown;
    try {
      chosen = await this.calls.pickFolder(title);
    } catch {
      return;
    }
    if (typeof chosen !== "string" || chosen === "") return;
    this.edit({ [FOLDER_FIELD[sim]]: chosen });
    this.settleRow(sim);
  }

  closePathsDialog(): void {
    this.update({ pathsDialogOpen: false });
  }

  /** Saves the whole form, then brings the live coach into line; back to "/" 2 s after success. */
  async save(): Promise<void> {
    const form = this.state.form;
    if (!form) return;
    this.update({ saving: true });
    try {
      try {
        await this.calls.saveSettings(form);
      } catch (e) {
        this.calls.alert(rejectionText(e));
        return;
      }
      let applied = true;
      try {
        await this.calls.liveApplySettings();
      } catch (e) {
        applied = false;
        console.error("live coach apply:", e);
        this.calls.alert(rejectionText(e));
      }
      if (applied) await this.checkLiveCoach();
      this.update({ saved: true });
      // Not cancelled when the page is left: the save is done either way.
      this.calls.setTimeout(() => this.calls.goHome(), RETURN_HOME_MS);
    } finally {
      this.update({ saving: false });
    }
  }

  private settleRow(sim: FolderSim): void {
    const missing = this.state.missing.filter((m) => m.id !== sim);
    if (missing.length === this.state.missing.length) return;
    this.update(missing.length === 0 ? { missing, pathsDialogOpen: false } : { missing });
  }

  private update(changes: Partial<SettingsState>): void {
    this.state = { ...this.state, ...changes };
    for (const callback of this.subscribers) callback();
  }
}
