// Stand-in sign-in state until the real auth store takes its place in ../views.ts: the start-up
// session check and sign-out, enough for the frame's guard and geometry.
import { create } from "zustand";
import { invoke } from "../../bridge";

interface StandInAuthState {
  isAuthenticated: boolean;
  isLoading: boolean;
  user: unknown;
  checkSession: () => Promise<void>;
  logout: () => Promise<void>;
}

export const useAuthStore = create<StandInAuthState>((set) => ({
  isAuthenticated: false,
  isLoading: false,
  user: null,
  checkSession: async () => {
    set({ isLoading: true });
    try {
      const answer = await invoke<{ success?: unknown; user?: unknown }>("cmd_validate_session");
      const confirmed = answer?.success === true && answer.user != null;
      set({ isAuthenticated: confirmed, user: confirmed ? answer.user : null, isLoading: false });
    } catch {
      set({ isAuthenticated: false, user: null, isLoading: false });
    }
  },
  logout: async () => {
    await invoke("cmd_logout").catch(() => undefined);
    set({ isAuthenticated: false, user: null });
  },
}));
