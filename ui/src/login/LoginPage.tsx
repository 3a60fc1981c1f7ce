// The sign-in view (/login): e-mail and password, then the six-digit code when the service asks
// for one. The core keeps the session; the page keeps nothing once it is left.
import { Loader2, Mail } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import { AboutDialog, APP_VERSION, BrandLogo, DEFAULT_API_BASE_URL, formatVersion, openExternal, readStoredApiUrl, termsUrl } from "../about";
import { TitleBar } from "../app/TitleBar";
import { useI18n } from "../i18n";
import { useAuthStore } from "../stores/authStore";
import type { AuthAnswer } from "./classifyAuthAnswer";
import { PasswordField } from "./PasswordField";
import { SessionNotice } from "./SessionNotice";
import { useResendWait } from "./useResendWait";
import "./login.css";

const CODE_LENGTH = 6;
/** How long the accepted code's confirmation shows before the dashboard. */
export const CONFIRMED_MOVE_MS = 600;
const LOGO_SIZE = Math.round(64 * 1.2 * 1.4);

/** The digits of a typed or pasted code, at most six. */
export function codeDigits(value: string): string {
  return value.replace(/[^0-9]/g, "").slice(0, CODE_LENGTH);
}

export function LoginPage() {
  const { t, locale } = useI18n();
  const navigate = useNavigate();
  const { isLoading, error, login, verifyMfa, resendMfa, clearError } = useAuthStore();

  const [step, setStep] = useState<"credentials" | "mfa">("credentials");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [apiUrl, setApiUrl] = useState(DEFAULT_API_BASE_URL);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [codeEmail, setCodeEmail] = useState("");
  const [code, setCode] = useState("");
  const [devCode, setDevCode] = useState<string | null>(null);
  const [devHint, setDevHint] = useState<string | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const resend = useResendWait();
  const moveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    void readStoredApiUrl().then((stored) => {
      if (stored !== "") setApiUrl(stored);
    });
    return () => {
      if (moveTimer.current !== null) clearTimeout(moveTimer.current);
    };
  }, []);

  const showCodeRequest = (answer: Extract<AuthAnswer, { status: "mfa" }>) => {
    setDevCode(answer.devCode);
    setDevHint(answer.devHint);
    resend.start();
  };

  const submitCredentials = async (event: FormEvent) => {
    event.preventDefault();
    clearError();
    const answer = await login(email, password, apiUrl);
    if (answer.status === "authenticated") {
      navigate("/");
    } else if (answer.status === "mfa") {
      setCodeEmail(answer.email);
      setCode(answer.devCode ?? "");
      setStep("mfa");
      showCodeRequest(answer);
    }
  };

  const submitCode = async (event: FormEvent) => {
    event.preventDefault();
    clearError();
    if (code.length !== CODE_LENGTH) return;
    const answer = await verifyMfa(codeEmail, code, apiUrl);
    if (answer.status === "authenticated") {
      setConfirmed(true);
      moveTimer.current = setTimeout(() => navigate("/"), CONFIRMED_MOVE_MS);
    }
  };

  const waiting = resend.wait !== null && resend.wait > 0;
  const resendCode = async () => {
    if (waiting) return;
    clearError();
    const answer = await resendMfa(email, password, apiUrl);
    if (answer.status === "mfa") {
      if (answer.devCode) setCode(answer.devCode);
      showCodeRequest(answer);
    }
  };

  const backToCredentials = () => {
    setStep("credentials");
    setCode("");
    setConfirmed(false);
    clearError();
  };

  const openTerms = () => void openExternal(termsUrl(apiUrl, locale)).catch(() => undefined);

  const errorBox = error ? (
    <div className="login-error animate-fade-in" role="alert">
      {error}
    </div>
  ) : null;
  const busy = (label: string) => (
    <>
      <Loader2 className="animate-spin" size={16} aria-hidden="true" />
      {label}
    </>
  );

  return (
    <div className="login-page" data-view="login">
      <TitleBar minimal />
      <div className="login-scroll">
        <div className="login-backdrop" aria-hidden="true">
          <div className="login-hero__bg" />
          <div className="login-backdrop__shade" />
          <div className="login-backdrop__gradient" />
        </div>
        <main className="login-column animate-slide-up">
          <header className="login-head">
            <BrandLogo size={LOGO_SIZE} glass className="login-head__logo" />
            <h1 className="login-head__title">{t("app.name")}</h1>
            {step === "mfa" && <p className="login-head__subtitle">{t("app.mfaTitle")}</p>}
          </header>
          <SessionNotice />

          {step === "credentials" ? (
            <form className="login-form" onSubmit={submitCredentials}>
              <div className="login-notice" role="note">
                <p>{t("login.platformNotice")}</p>
                <button type="button" className="login-link" onClick={openTerms}>
                  {t("login.termsLink")}
                </button>
              </div>
              <label className="login-label" htmlFor="login-email">
                {t("login.email")}
              </label>
              <input
                id="login-email"
                className="input-field-glass select-text"
                type="email"
                required
                autoFocus
                autoComplete="email"
                placeholder="piloto@exemplo.com"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
              />
              <label className="login-label" htmlFor="login-password">
                {t("login.password")}
              </label>
              <PasswordField
                id="login-password"
                required
                placeholder="••••••••"
                autoComplete="current-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <button
                type="button"
                className="login-advanced-toggle"
                aria-expanded={advancedOpen}
                onClick={() => setAdvancedOpen((open) => !open)}
              >
                <span aria-hidden="true">{advancedOpen ? "▾" : "▸"}</span> {t("login.advanced")}
              </button>
              {advancedOpen && (
                <>
                  <label className="login-label" htmlFor="login-api-url">
                    {t("login.apiUrl")}
                  </label>
                  <input
                    id="login-api-url"
                    className="input-field-glass select-text font-mono"
                    type="url"
                    placeholder={DEFAULT_API_BASE_URL}
                    value={apiUrl}
                    onChange={(e) => setApiUrl(e.target.value)}
                  />
                </>
              )}
              {errorBox}
              <button type="submit" className="btn-primary login-submit" disabled={isLoading || email === "" || password === ""}>
                {isLoading ? busy(t("login.submitting")) : t("login.submit")}
              </button>
            </form>
          ) : (
            <div className="login-code-step">
              <p className="login-sent">
                {t("login.mfaSent")} <strong>{codeEmail}</strong>
              </p>
              {devCode !== null && (
                <div className="login-dev">
                  <p>{t("login.mfaDevMode")}</p>
                  {devHint && <p className="login-dev__hint">{devHint}</p>}
                  <p className="login-dev__code font-mono select-text">{devCode}</p>
                </div>
              )}
              <form className="login-form" onSubmit={submitCode}>
                <label className="login-label" htmlFor="login-code">
                  {t("login.mfaCode")}
                </label>
                <input
                  id="login-code"
                  className="input-field-glass select-text font-mono login-code"
                  type="text"
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  autoFocus
                  placeholder="000000"
                  disabled={isLoading || confirmed}
                  value={code}
                  onChange={(e) => setCode(codeDigits(e.target.value))}
                />
                {errorBox}
                {confirmed && (
                  <div className="login-confirmed" role="status">
                    {t("login.mfaSuccess")}
                  </div>
                )}
                <button
                  type="submit"
                  className="btn-primary login-submit"
                  disabled={code.length !== CODE_LENGTH || isLoading || confirmed}
                >
                  {isLoading ? (
                    busy(t("login.mfaVerifying"))
                  ) : (
                    <>
                      <Mail size={16} aria-hidden="true" />
                      {t("login.mfaConfirm")}
                    </>
                  )}
                </button>
                <button type="button" className="btn-ghost login-resend" disabled={isLoading || waiting} onClick={resendCode}>
                  {waiting ? t("login.mfaResendIn", { seconds: resend.wait }) : t("login.mfaResend")}
                </button>
                <button type="button" className="login-back" onClick={backToCredentials}>
                  {t("login.backToLogin")}
                </button>
              </form>
            </div>
          )}

          <footer className="login-foot">
            <button type="button" className="login-about" onClick={() => setAboutOpen(true)}>
              {t("app.about")}
            </button>
            <span className="login-version font-mono">{formatVersion(APP_VERSION)}</span>
          </footer>
        </main>
      </div>
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
    </div>
  );
}
