// The settings record as the core answers it, and the rules the settings page applies to it: how a
// detection answer is merged and which feedback line it earns.

/** The whole settings record, as `cmd_get_settings` answers it and `cmd_save_settings` takes it. */
export interface AppSettings {
  api_base_url: string;
  acc_enabled: boolean;
  acc_watch_path: string | null;
  iracing_enabled: boolean;
  iracing_watch_path: string | null;
  ams2_enabled: boolean;
  coach_mode: string;
  ui_locale: string;
  start_on_boot: boolean;
  minimize_to_tray: boolean;
  show_notifications: boolean;
}

/** The simulators whose folder the page edits. */
export type FolderSim = "acc" | "iracing";

export const FOLDER_FIELD = {
  acc: "acc_watch_path",
  iracing: "iracing_watch_path",
} as const satisfies Record<FolderSim, keyof AppSettings>;

export interface MissingSim {
  id: string;
  name: string;
  hint: string;
}

export interface DetectPayload {
  acc_enabled: boolean;
  iracing_enabled: boolean;
  acc_watch_path: string | null;
  iracing_watch_path: string | null;
}

export interface DetectAnswer {
  acc: string | null;
  iracing: string | null;
  missing: MissingSim[];
}

export type FeedbackKind = "info" | "success" | "error";

/** A feedback line: a text key (shown in the current language) or a text of its own. */
export type Feedback = { kind: FeedbackKind; key: string } | { kind: FeedbackKind; text: string };

export function detectPayload(s: AppSettings): DetectPayload {
  return {
    acc_enabled: s.acc_enabled,
    iracing_enabled: s.iracing_enabled,
    acc_watch_path: s.acc_watch_path,
    iracing_watch_path: s.iracing_watch_path,
  };
}

/** A copy of `s` with each folder the answer found; a null in the answer keeps the folder. */
export function mergeDetected(s: AppSettings, answer: DetectAnswer): AppSettings {
  return {
    ...s,
    acc_watch_path: answer.acc !== null && answer.acc !== undefined ? answer.acc : s.acc_watch_path,
    iracing_watch_path:
      answer.iracing !== null && answer.iracing !== undefined ? answer.iracing : s.iracing_watch_path,
  };
}

/** The feedback of a finished detection: found > missing > unchanged. */
export function detectFeedback(given: AppSettings, merged: AppSettings, missing: MissingSim[]): Feedback {
  if (merged.acc_watch_path !== given.acc_watch_path || merged.iracing_watch_path !== given.iracing_watch_path) {
    return { kind: "success", key: "settings.detectFound" };
  }
  if (missing.length > 0) return { kind: "info", key: "settings.detectMissing" };
  return { kind: "success", key: "settings.detectUnchanged" };
}

/** The text of a rejection, whether a plain text or an error object. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
