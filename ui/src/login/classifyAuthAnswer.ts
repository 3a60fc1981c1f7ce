// What a sign-in command's answer means for the page: signed in, a code to type, or an error.

/** The signed-in user as the core answers it; the pages read `name` and `email`. */
export interface UserInfo {
  id: number;
  email: string;
  name: string;
  username: string | null;
  workspace_id: number | null;
}

/** The answer of `cmd_login`, `cmd_mfa_send`, `cmd_mfa_verify` and `cmd_validate_session`. */
export interface AuthResult {
  success: boolean;
  user: UserInfo | null;
  error: string | null;
  mfa_required?: boolean;
  email?: string;
  dev_code?: string;
  dev_hint?: string;
  session_notice?: SessionNotice;
}

/**
 * What the core says beside who is signed in: the stored session stayed closed at the start (the
 * keyring was not unlocked, or no keyring service answers), or the session held lasts for this run
 * only (until the keyring keeps it, or for good: no key keeps it, no keyring service answers).
 */
export const SESSION_NOTICES = [
  "kept_for_next_start",
  "kept_no_keyring_service",
  "until_stored",
  "this_run_only",
  "this_run_only_no_keyring_service",
] as const;
export type SessionNotice = (typeof SESSION_NOTICES)[number];

export type AuthAnswer =
  | { status: "authenticated" }
  | { status: "mfa"; email: string; devCode: string | null; devHint: string | null }
  | { status: "error"; message: string };

// Fixed texts of the sign-in, the same in every language.
export const INVALID_CREDENTIALS = "Credenciais inválidas";
export const CONNECTION_ERROR = "Erro de conexão com o servidor";
export const INVALID_CODE = "Código inválido";

function field(answer: unknown, key: string): unknown {
  return answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>)[key] : undefined;
}

const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** The user of an answer that signs in: `success` true together with a user; else null. */
export function signedInUser(answer: unknown): UserInfo | null {
  const user = field(answer, "user");
  return field(answer, "success") === true && user !== null && typeof user === "object" ? (user as UserInfo) : null;
}

export function classifyAuthAnswer(answer: unknown): AuthAnswer {
  if (signedInUser(answer)) return { status: "authenticated" };
  const email = field(answer, "email");
  if (field(answer, "mfa_required") === true && nonEmptyText(email)) {
    return {
      status: "mfa",
      email,
      devCode: textOrNull(field(answer, "dev_code")),
      devHint: textOrNull(field(answer, "dev_hint")),
    };
  }
  const error = field(answer, "error");
  return { status: "error", message: nonEmptyText(error) ? error : INVALID_CREDENTIALS };
}

/** A notice as the core writes it; null for anything else. */
export function readSessionNotice(notice: unknown): SessionNotice | null {
  return (SESSION_NOTICES as readonly unknown[]).includes(notice) ? (notice as SessionNotice) : null;
}

/** The notice an answer carries; null when it carries none. */
export function sessionNoticeOf(answer: unknown): SessionNotice | null {
  return readSessionNotice(field(answer, "session_notice"));
}
