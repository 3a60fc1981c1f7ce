// One line beside the sign-in: why the start's stored session stayed closed, or that the session
// held lasts for this run only. It goes with the next sign-in whose session is stored.
import { KeyRound } from "lucide-react";
import { useI18n } from "../i18n";
import { useAuthStore } from "../stores/authStore";
import "./SessionNotice.css";

export function SessionNotice() {
  const { t } = useI18n();
  const notice = useAuthStore((s) => s.sessionNotice);
  if (notice === null) return null;
  return (
    <p className="session-notice" role="status" data-notice={notice}>
      <KeyRound size={14} aria-hidden="true" />
      <span>{t(notice === "kept_for_next_start" ? "login.storedSessionKept" : "login.thisRunOnly")}</span>
    </p>
  );
}
