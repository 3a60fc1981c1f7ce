// One line beside the sign-in: why the start's stored session stayed closed, or that the session
// held lasts for this run only (until the keyring keeps it). It goes once the session is stored.
import { KeyRound } from "lucide-react";
import { useI18n } from "../i18n";
import { useAuthStore } from "../stores/authStore";
import type { SessionNotice as Notice } from "./classifyAuthAnswer";
import "./SessionNotice.css";

const TEXT_KEYS: Record<Notice, string> = {
  kept_for_next_start: "login.storedSessionKept",
  kept_no_keyring_service: "login.storedSessionKeptNoKeyring",
  until_stored: "login.untilStored",
  this_run_only: "login.thisRunOnly",
  this_run_only_no_keyring_service: "login.thisRunOnlyNoKeyring",
};

export function SessionNotice() {
  const { t } = useI18n();
  const notice = useAuthStore((s) => s.sessionNotice);
  if (notice === null) return null;
  return (
    <p className="session-notice" role="status" data-notice={notice}>
      <KeyRound size={14} aria-hidden="true" />
      <span>{t(TEXT_KEYS[notice])}</span>
    </p>
  );
}
