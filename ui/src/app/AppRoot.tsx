// The root of the main page: languages, hash routes with their guard, the window geometry rule
// and the start-up session check.
import { useEffect, useRef, useState } from "react";
import { HashRouter, Navigate, Route, Routes, useLocation, useNavigate } from "react-router-dom";
import { LocaleProvider } from "../i18n";
import { RequireAuth } from "./RequireAuth";
import { WindowGeometry } from "./WindowGeometry";
import { DashboardPage, LoginPage, SettingsPage, useAuthStore } from "./views";

// Asks the core once whether the stored sign-in still holds; a confirmed user on the sign-in
// view goes on to the dashboard, as after a sign-in. The answer can come before the guard's
// move to /login has been drawn, so the move waits until the sign-in view is the one shown.
function StartupSessionCheck() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const [checked, setChecked] = useState(false);
  const started = useRef(false);
  const settled = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void Promise.resolve(useAuthStore.getState().checkSession())
      .catch(() => undefined)
      .then(() => setChecked(true));
  }, []);

  useEffect(() => {
    if (!checked || settled.current) return;
    if (!isAuthenticated) {
      settled.current = true; // nobody signed in, or signed out since
    } else if (pathname === "/login") {
      settled.current = true;
      navigate("/");
    }
  }, [checked, isAuthenticated, pathname, navigate]);
  return null;
}

export function AppRoot() {
  return (
    <LocaleProvider>
      <HashRouter>
        <WindowGeometry />
        <StartupSessionCheck />
        <div className="app-frame">
          <Routes>
            <Route path="/login" element={<LoginPage />} />
            <Route path="/" element={<RequireAuth><DashboardPage /></RequireAuth>} />
            <Route path="/settings" element={<RequireAuth><SettingsPage /></RequireAuth>} />
            <Route path="*" element={<Navigate to="/" replace />} />
          </Routes>
        </div>
      </HashRouter>
    </LocaleProvider>
  );
}
