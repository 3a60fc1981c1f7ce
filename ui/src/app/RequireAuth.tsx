// The guard of the signed-in routes: a signed-out visit is replaced by /login, never pushed.
import type { ReactNode } from "react";
import { Navigate } from "react-router-dom";
import { useAuthStore } from "./views";

export function RequireAuth({ children }: { children: ReactNode }) {
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  return isAuthenticated ? <>{children}</> : <Navigate to="/login" replace />;
}
