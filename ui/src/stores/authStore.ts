// The sign-in state of the main page: one store for the whole page, never saved (the core keeps
// the session). Every action talks to the core through the shell bridge.
import { create } from "zustand";
import { invoke, listen, type UnlistenFn } from "../bridge";
import {
  CONNECTION_ERROR,
  INVALID_CODE,
  classifyAuthAnswer,
  readSessionNotice,
  sessionNoticeOf,
  signedInUser,
  type AuthAnswer,
  type SessionNotice,
  type UserInfo,
} from "../login/classifyAuthAnswer";

/** Sent by the core when the start's stored session has been applied late, or has stayed closed. */
export const STORED_SESSION_EVENT = "auth:stored_session";
/** Sent by the core when the notice of the session held changes after its sign-in (its token kept). */
export const SESSION_NOTICE_EVENT = "auth:session_notice";

export interface AuthState {
  isAuthenticated: boolean;
  user: UserInfo | null;
  isLoading: boolean;
  error: string | null;
  /** The core's notice with the last answer; gone with a sign-out. */
  sessionNotice: SessionNotice | null;
  login(email: string, password: string, apiUrl: string): Promise<AuthAnswer>;
  verifyMfa(email: string, code: string, apiUrl: string): Promise<AuthAnswer>;
  resendMfa(email: string, password: string, apiUrl: string): Promise<AuthAnswer>;
  logout(): Promise<void>;
  checkSession(): Promise<void>;
  clearError(): void;
  /** Checks the session again whenever the core's stored session comes late; answers the removal. */
  listenForStoredSession(onChecked: () => void): Promise<UnlistenFn>;
  /** Follows the core's notice of the session held; answers the removal. */
  listenForSessionNotice(): Promise<UnlistenFn>;
}

const initialState = { isAuthenticated: false, user: null, isLoading: false, error: null, sessionNotice: null };

const connectionFailure: AuthAnswer = { status: "error", message: CONNECTION_ERROR };

export function createAuthStore() {
  return create<AuthState>()((set, get) => {
    let signingOut: Promise<void> | null = null;
    // One sign-in step: the command's answer (null when the call itself failed) and its outcome.
    const step = async (cmd: string, payload: Record<string, string>) => {
      set({ isLoading: true, error: null });
      try {
        const answer = await invoke<unknown>(cmd, { payload });
        set({ sessionNotice: sessionNoticeOf(answer) });
        return { answer, outcome: classifyAuthAnswer(answer) };
      } catch {
        return { answer: null, outcome: connectionFailure };
      }
    };

    // `login` and `verifyMfa` write the same results, apart from a new code request.
    const signIn = async (cmd: string, payload: Record<string, string>, onMfa: () => void) => {
      const { answer, outcome } = await step(cmd, payload);
      if (outcome.status === "authenticated") {
        set({ isAuthenticated: true, user: signedInUser(answer), isLoading: false });
      } else if (outcome.status === "mfa") {
        onMfa();
      } else {
        set({ isAuthenticated: false, error: outcome.message, isLoading: false });
      }
      return outcome;
    };

    return {
      ...initialState,

      login: (email, password, apiUrl) =>
        signIn("cmd_login", { email, password, api_url: apiUrl }, () => set({ isLoading: false })),

      // A new code request in answer to a code means the code was wrong.
      verifyMfa: (email, code, apiUrl) =>
        signIn("cmd_mfa_verify", { email, code, api_url: apiUrl }, () =>
          set({ isAuthenticated: false, error: INVALID_CODE, isLoading: false }),
        ),

      // Never changes who is signed in.
      resendMfa: async (email, password, apiUrl) => {
        const { outcome } = await step("cmd_mfa_send", { email, password, api_url: apiUrl });
        set(outcome.status === "error" ? { error: outcome.message, isLoading: false } : { isLoading: false });
        return outcome;
      },

      // One sign-out at a time: a call while one runs joins it instead of starting another.
      logout: () => {
        signingOut ??= (async () => {
          try {
            await invoke("cmd_logout");
          } catch {
            // Signed out on the page all the same.
          }
          set({ isAuthenticated: false, user: null, sessionNotice: null });
          signingOut = null;
        })();
        return signingOut;
      },

      // The text of a failed check is never shown, so `error` stays as it is.
      checkSession: async () => {
        set({ isLoading: true });
        let user: UserInfo | null = null;
        let notice: Partial<AuthState> = {};
        try {
          const answer = await invoke<unknown>("cmd_validate_session");
          user = signedInUser(answer);
          notice = { sessionNotice: sessionNoticeOf(answer) };
        } catch {
          user = null;
        }
        set({ isAuthenticated: user !== null, user, isLoading: false, ...notice });
      },

      clearError: () => set({ error: null }),

      listenForStoredSession: (onChecked) =>
        listen(STORED_SESSION_EVENT, () => {
          void get()
            .checkSession()
            .then(onChecked, () => undefined);
        }),

      // Only while someone is signed in: a notice about a session that has ended since is dropped.
      listenForSessionNotice: () =>
        listen<{ notice?: unknown }>(SESSION_NOTICE_EVENT, (event) => {
          if (get().isAuthenticated) set({ sessionNotice: readSessionNotice(event.payload?.notice) });
        }),
    };
  });
}

export const useAuthStore = createAuthStore();
