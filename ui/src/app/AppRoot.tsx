// The root of the main page: languages, hash routes with their guard, the window geometry rule
// and the start-up session check.
import { useEffect, useRef, useState } from "react";
import { HashRouter, Navigate, Route, Routes, useLocation, useNavigate } from "react-router-dom";
import { LocaleProvider } from "../i18n";
import { RequireAuth } from "./RequireAuth";
import { WindowGeometry } from "./WindowGeometry";
import { DashboardPage, LoginPage, SettingsPage, useAuthStore } from "./views";

// Asks the core once whether the stored sign-in still holds, and again whenever the core says
// that the start's stored session has come late (the keyring was unlocked after the start); a
// confirmed user on the sign-in view goes on to the dashboard, as after a sign-in. The answer can
// come before the guard's move to /login has been drawn, so the move waits until the sign-in
// view is the one shown.
function StartupSessionCheck() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const [checks, setChecks] = useState(0);
  const started = useRef(false);
  const settled = useRef(0);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const checked = () => setChecks((n) => n + 1);
    void (async () => {
      // Listening before the first check: a stored session applied after it still reaches the page,
      // and so does the notice of a session whose token the keyring keeps late.
      await useAuthStore
        .getState()
        .listenForStoredSession(checked)
        .catch(() => undefined);
      await useAuthStore
        .getState()
        .listenForSessionNotice()
        .catch(() => undefined);
      await Promise.resolve(useAuthStore.getState().checkSession()).catch(() => undefined);
      checked();
    })();
  }, []);

  useEffect(() => {
    if (checks === 0 || settled.current === checks) return;
    if (!isAuthenticated) {
      settled.current = checks; // nobody signed in, or signed out since
    } else if (pathname === "/login") {
      settled.current = checks;
      navigate("/");
    }
  }, [checks, isAuthenticated, pathname, navigate]);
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
