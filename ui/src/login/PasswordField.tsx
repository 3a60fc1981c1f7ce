// A password input: of type password while hidden, so that the web view keeps the typed text from
// accessibility clients and screen readers; of type text only while the user has chosen to show
// it. The toggle keeps the focus in the field.
import { Eye, EyeOff } from "lucide-react";
import { useState, type InputHTMLAttributes } from "react";
import { useI18n } from "../i18n";

export type PasswordFieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type">;

export function PasswordField({ className, autoComplete = "current-password", ...input }: PasswordFieldProps) {
  const { t } = useI18n();
  const [shown, setShown] = useState(false);
  const classes = ["input-field-glass", "select-text", "password-field__input", className];
  return (
    <div className="password-field">
      <input
        {...input}
        type={shown ? "text" : "password"}
        autoComplete={autoComplete}
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        className={classes.filter(Boolean).join(" ")}
      />
      <button
        type="button"
        className="password-field__toggle"
        aria-label={t(shown ? "login.hidePassword" : "login.showPassword")}
        aria-pressed={shown}
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <Eye size={16} aria-hidden="true" /> : <EyeOff size={16} aria-hidden="true" />}
      </button>
    </div>
  );
}
