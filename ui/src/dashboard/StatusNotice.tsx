// A one-line notice of an action's outcome (the dashboard's refresh, the settings page's
// detection), read out politely by screen readers.
import { AlertCircle, CheckCircle2, Info, Loader2 } from "lucide-react";
import "./StatusNotice.css";

export type NoticeKind = "info" | "success" | "error";

export interface StatusNoticeProps {
  kind: NoticeKind;
  message: string;
  loading?: boolean;
}

export function StatusNotice({ kind, message, loading = false }: StatusNoticeProps) {
  const Icon = loading ? Loader2 : kind === "error" ? AlertCircle : kind === "success" ? CheckCircle2 : Info;
  return (
    <div className={`status-notice status-notice--${kind}`} role="status" aria-live="polite">
      <Icon className={loading ? "status-notice__icon animate-spin" : "status-notice__icon"} size={14} aria-hidden="true" />
      <span className="status-notice__message">{message}</span>
    </div>
  );
}
