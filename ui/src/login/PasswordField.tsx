// A password input that never changes its type: a text field whose characters are drawn as
// discs while hidden, with a toggle that keeps the focus in the field.
import { Eye, EyeOff } from "lucide-react";
import { useState, type InputHTMLAttributes } from "react";
import { useI18n } from "../i18n";

export type PasswordFieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type">;

export function PasswordField({ className, autoComplete = "current-password", ...input }: PasswordFieldProps) {
  const { t } = useI18n();
  const [shown, setShown] = useState(false);
  const classes = ["input-field-glass", "select-text", "password-field__input", shown ? null : "password-mask", className];
  return (
    <div className="password-field">
      <input
        {...input}
        type="text"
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
