// The sign-in state of the main page: one store for the whole page, never saved (the core keeps
// the session). Every action talks to the core through the shell bridge.
import { create } from "zustand";
import { invoke } from "../bridge";
import {
  CONNECTION_ERROR,
  INVALID_CODE,
  classifyAuthAnswer,
  signedInUser,
  type AuthAnswer,
  type UserInfo,
} from "../login/classifyAuthAnswer";

export interface AuthState {
  isAuthenticated: boolean;
  user: UserInfo | null;
  isLoading: boolean;
  error: string | null;
  login(email: string, password: string, apiUrl: string): Promise<AuthAnswer>;
  verifyMfa(email: string, code: string, apiUrl: string): Promise<AuthAnswer>;
  resendMfa(email: string, password: string, apiUrl: string): Promise<AuthAnswer>;
  logout(): Promise<void>;
  checkSession(): Promise<void>;
  clearError(): void;
}

const initialState = { isAuthenticated: false, user: null, isLoading: false, error: null };

const connectionFailure: AuthAnswer = { status: "error", message: CONNECTION_ERROR };

export function createAuthStore() {
  return create<AuthState>()((set) => {
    let signingOut: Promise<void> | null = null;
    // One sign-in step: the command's answer (null when the call itself failed) and its outcome.
    const step = async (cmd: string, payload: Record<string, string>) => {
      set({ isLoading: true, error: null });
      try {
        const answer = await invoke<unknown>(cmd, { payload });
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
          set({ isAuthenticated: false, user: null });
          signingOut = null;
        })();
        return signingOut;
      },

      // The text of a failed check is never shown, so `error` stays as it is.
      checkSession: async () => {
        set({ isLoading: true });
        let user: UserInfo | null = null;
        try {
          user = signedInUser(await invoke<unknown>("cmd_validate_session"));
        } catch {
          user = null;
        }
        set({ isAuthenticated: user !== null, user, isLoading: false });
      },

      clearError: () => set({ error: null }),
    };
  });
}

export const useAuthStore = createAuthStore();
