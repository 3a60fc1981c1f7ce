// The main page's picture of the sync engine: status and history read from the core, a short
// activity feed built from the sync events, the last activity line and the feedback line of the
// dashboard's refresh buttons. One store for the whole page, kept across routes, never saved.
import { create } from "zustand";
import { invoke, listen, type UnlistenFn } from "../bridge";
import { translate } from "../i18n";
import {
  field,
  firstChars,
  isStorageFull,
  pushActivity,
  sessionRefOf,
  textField,
  type ActivityEntry,
  type FeedbackKind,
} from "./activity";
import { clockTime } from "./time";

export type SimStatus = "active" | "idle" | "disabled" | "coming_soon" | { error: string };

/** One simulator of the core's sync status. */
export interface SimulatorEntry {
  id: string;
  name: string;
  short_name: string;
  tier?: unknown;
  status: SimStatus;
  watch_path: string | null;
  files_uploaded_session: number;
  files_uploaded_total?: number;
  last_upload_at: string | null;
  logo_asset?: unknown;
  color: string;
}

/** One row of the upload history; `created_at` is UTC without a zone. */
export interface HistoryRow {
  sim_id: string;
  session_name: string;
  status: string;
  attempts?: number;
  failure_reason?: string | null;
  created_at: string;
}

export type RefreshOptions = { forceScan?: boolean; manual?: boolean };

export interface SyncState {
  isConnected: boolean;
  simulators: SimulatorEntry[];
  pendingUploads: number;
  queuedUploads: number;
  totalUploadedSession: number;
  uploadHistory: HistoryRow[];
  liveFeed: ActivityEntry[];
  lastActivity: string | null;
  lastActivityKind: FeedbackKind;
  uploadInProgress: string | null;
  lastError: string | null;
  storageQuotaExhausted: boolean;
  isRefreshing: boolean;
  refreshFeedback: string | null;
  refreshFeedbackKind: FeedbackKind;
  /** Absent: automatic; a bool: `forceScan` alone. Never fails. */
  refresh(options?: boolean | RefreshOptions): Promise<void>;
  /**
   * Registers the nine sync listeners; answers the function that removes them all. The refreshes
   * the events ask for go to `requestRefresh` (the dashboard paces them), else start at once.
   */
  startListening(requestRefresh?: () => void): Promise<UnlistenFn>;
}

type Data = Omit<SyncState, "refresh" | "startListening">;

const initialData: Data = {
  isConnected: false,
  simulators: [],
  pendingUploads: 0,
  queuedUploads: 0,
  totalUploadedSession: 0,
  uploadHistory: [],
  liveFeed: [],
  lastActivity: null,
  lastActivityKind: "info",
  uploadInProgress: null,
  lastError: null,
  storageQuotaExhausted: false,
  isRefreshing: false,
  refreshFeedback: null,
  refreshFeedbackKind: "info",
};

/** A manual refresh stays busy at least this long, so the user sees it happen. */
export const MANUAL_REFRESH_MIN_MS = 350;

const FEEDBACK_ERROR_CHARS = 60;
const ACTIVITY_ERROR_CHARS = 80;

const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const textOrNull = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

function optionsOf(options: boolean | RefreshOptions | undefined): Required<RefreshOptions> {
  if (typeof options === "boolean") return { forceScan: options, manual: false };
  return { forceScan: options?.forceScan === true, manual: options?.manual === true };
}

/** What the status and history answers write, before the feedback and last activity. */
function readAnswers(status: unknown, history: unknown): Partial<Data> | null {
  if (status === null || typeof status !== "object") return null;
  const simulators = field(status, "simulators");
  return {
    isConnected: field(status, "is_connected") === true,
    simulators: Array.isArray(simulators) ? (simulators as SimulatorEntry[]) : [],
    pendingUploads: count(field(status, "pending_uploads")),
    queuedUploads: count(field(status, "queued_uploads")),
    totalUploadedSession: count(field(status, "total_uploaded_session")),
    uploadHistory: Array.isArray(history) ? (history as HistoryRow[]) : [],
    uploadInProgress: textOrNull(field(status, "upload_in_progress")),
    lastError: textOrNull(field(status, "last_error")),
    storageQuotaExhausted: field(status, "storage_quota_exhausted") === true,
  };
}

/** The last activity after a refresh, or nothing when it stays. */
function activityAfterRefresh(read: Partial<Data>): Pick<Data, "lastActivity" | "lastActivityKind"> | null {
  if (read.uploadInProgress) return { lastActivity: translate("sync.sending", { name: read.uploadInProgress }), lastActivityKind: "progress" };
  if (!read.pendingUploads && !read.queuedUploads && !read.lastError) {
    return read.totalUploadedSession
      ? { lastActivity: translate("sync.syncDoneCount", { count: read.totalUploadedSession }), lastActivityKind: "success" }
      : null;
  }
  if (read.lastError) {
    return {
      lastActivity: translate("sync.refreshFailed", { error: firstChars(read.lastError, ACTIVITY_ERROR_CHARS) }),
      lastActivityKind: "error",
    };
  }
  return null;
}

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

export function createSyncStore() {
  return create<SyncState>()((set, get) => {
    const refresh = async (options?: boolean | RefreshOptions): Promise<void> => {
      const { forceScan, manual } = optionsOf(options);
      const started = Date.now();
      const forcingText = translate("sync.forcing");
      set({
        isRefreshing: true,
        refreshFeedbackKind: "info",
        refreshFeedback: manual ? (forceScan ? forcingText : translate("sync.refreshing")) : null,
      });

      if (forceScan) {
        const answer = await invoke<unknown>("cmd_force_sync").catch(() => null);
        if (manual && typeof answer === "string" && answer !== "") {
          set({ refreshFeedback: answer, refreshFeedbackKind: "success" });
        }
      } else {
        // Every refresh that is no forced scan puts the failed uploads back to pending first.
        await invoke("cmd_retry_failed_uploads").catch(() => undefined);
      }

      let read: Partial<Data> | null = null;
      try {
        const [status, history] = await Promise.all([
          invoke<unknown>("cmd_get_sync_status"),
          invoke<unknown>("cmd_get_upload_history"),
        ]);
        read = readAnswers(status, history);
      } catch {
        read = null;
      }

      if (read) {
        const answers = read;
        set((s) => {
          const next: Partial<Data> = { ...answers, ...activityAfterRefresh(answers) };
          if (manual) {
            const kind: FeedbackKind = answers.lastError ? "error" : "success";
            if (!forceScan) {
              next.refreshFeedback = answers.lastError
                ? translate("sync.refreshFailed", { error: firstChars(answers.lastError, FEEDBACK_ERROR_CHARS) })
                : translate("sync.refreshedAt", { time: clockTime() });
            } else if (s.refreshFeedback === forcingText || !s.refreshFeedback) {
              next.refreshFeedback = translate("sync.syncDoneAt", { time: clockTime() });
            } else {
              next.refreshFeedback = s.refreshFeedback;
            }
            next.refreshFeedbackKind = kind;
          }
          return next;
        });
      } else if (manual) {
        set({ refreshFeedback: translate("sync.connectionError"), refreshFeedbackKind: "error" });
      }

      if (manual) {
        const left = MANUAL_REFRESH_MIN_MS - (Date.now() - started);
        if (left > 0) await sleep(left);
      }
      set({ isRefreshing: false });
    };

    // Each listener writes against the state of the moment, so no event is lost to another.
    const listeners = (requestRefresh: () => void): Record<string, (payload: unknown) => void> => ({
      "sync:new_file_detected": (p) => {
        const name = textField(p, "session_name");
        set((s) => ({
          lastActivity: translate("sync.detected", { name }),
          lastActivityKind: "info",
          liveFeed: pushActivity(s.liveFeed, "info", translate("sync.fileDetected", { name }), textField(p, "sim_id")),
        }));
      },
      "sync:upload_queued": (p) => {
        const name = textField(p, "session_name");
        if (!name) return;
        set((s) => ({
          lastActivity: translate("sync.queued", { name }),
          lastActivityKind: "info",
          liveFeed: pushActivity(s.liveFeed, "info", translate("sync.queuedUpload", { name }), textField(p, "sim_id")),
        }));
        requestRefresh();
      },
      "sync:upload_started": (p) => {
        const name = textField(p, "session_name");
        set((s) => ({
          uploadInProgress: name ?? null,
          lastActivity: translate("sync.sending", { name }),
          lastActivityKind: "progress",
          liveFeed: pushActivity(s.liveFeed, "progress", translate("sync.uploadStarted", { name }), textField(p, "sim_id")),
        }));
      },
      "sync:upload_progress": (p) => {
        const message = textField(p, "message");
        if (!message) return;
        const name = textField(p, "session_name");
        set((s) => ({
          uploadInProgress: name ?? s.uploadInProgress,
          lastActivity: message,
          lastActivityKind: "progress",
        }));
      },
      "sync:upload_completed": (p) => {
        const ref = sessionRefOf(p);
        const name = ref?.session_name ?? translate("sync.sessionFallback");
        set((s) => ({
          uploadInProgress: null,
          totalUploadedSession: s.totalUploadedSession + 1,
          lastActivity: translate("sync.uploadDone", { name }),
          lastActivityKind: "success",
          liveFeed: pushActivity(s.liveFeed, "success", translate("sync.uploadCompleted", { name }), ref?.sim_id),
        }));
        requestRefresh();
      },
      "sync:upload_failed": (p) => {
        const ref = sessionRefOf(p);
        const name = ref?.session_name ?? translate("sync.sessionFallback");
        const error = textField(p, "error") || translate("sync.unknownError");
        const full = isStorageFull(error);
        const storageText = translate("sync.storageQuotaExhausted");
        set((s) => ({
          uploadInProgress: null,
          storageQuotaExhausted: full || s.storageQuotaExhausted,
          lastActivity: full ? storageText : translate("sync.uploadFailed", { name }),
          lastActivityKind: "error",
          liveFeed: pushActivity(
            s.liveFeed,
            "error",
            full ? storageText : translate("sync.uploadFailedDetail", { name, error }),
            ref?.sim_id,
          ),
        }));
        requestRefresh();
      },
      "sync:storage_quota_exhausted": (p) => {
        if (field(p, "exhausted") !== true) {
          set({ storageQuotaExhausted: false });
          return;
        }
        const text = translate("sync.storageQuotaExhausted");
        set((s) => ({
          storageQuotaExhausted: true,
          lastActivity: text,
          lastActivityKind: "error",
          liveFeed: pushActivity(s.liveFeed, "error", text),
        }));
      },
      "sync:status_changed": () => {
        requestRefresh();
      },
      "sync:batch_completed": (p) => {
        const total = field(p, "total_uploaded_session");
        set((s) => {
          const n = typeof total === "number" ? total : s.totalUploadedSession;
          return {
            uploadInProgress: null,
            totalUploadedSession: n,
            lastActivity: translate("sync.syncDoneCount", { count: n }),
            lastActivityKind: "success",
            liveFeed: pushActivity(s.liveFeed, "success", translate("sync.batchDone", { count: n })),
          };
        });
      },
    });

    // All nine or none: when one registration fails, the others are removed again.
    const startListening = async (requestRefresh?: () => void): Promise<UnlistenFn> => {
      const handlers = listeners(requestRefresh ?? (() => void get().refresh()));
      const results = await Promise.allSettled(
        Object.entries(handlers).map(([event, handle]) => listen(event, (record) => handle(record.payload))),
      );
      const removers = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
      const removeAll: UnlistenFn = async () => {
        await Promise.all(removers.map((remove) => remove().catch(() => undefined)));
      };
      const failed = results.find((r) => r.status === "rejected");
      if (failed) {
        await removeAll();
        throw failed.reason;
      }
      return removeAll;
    };

    return { ...initialData, refresh, startListening };
  });
}

export const useSyncStore = createSyncStore();
