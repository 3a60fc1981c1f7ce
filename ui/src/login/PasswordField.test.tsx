import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, expect, it } from "vitest";
import { LocaleProvider } from "../i18n";
import { PasswordField } from "./PasswordField";

beforeAll(() => localStorage.setItem("velmora_locale", "pt"));

it("is a password input while hidden and a text input while shown; the toggle keeps the focus and tells its state", () => {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() =>
    root.render(
      <LocaleProvider>
        {/* A type from the caller never reaches the input: it cannot show the password. */}
        <PasswordField {...({ type: "text" } as object)} id="pw" className="extra" placeholder="••••••••" defaultValue="s3cr3t" />
      </LocaleProvider>,
    ),
  );
  const input = container.querySelector("input")!;
  const toggle = container.querySelector("button")!;
  const state = () => [input.type, input.className, toggle.getAttribute("aria-label"), toggle.getAttribute("aria-pressed")];
  const classes = "input-field-glass select-text password-field__input extra";

  expect(state()).toEqual(["password", classes, "Mostrar senha", "false"]);
  expect([input.id, input.placeholder, input.autocomplete, input.value, toggle.type]).toEqual(["pw", "••••••••", "current-password", "s3cr3t", "button"]);
  input.focus();
  const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
  toggle.dispatchEvent(press);
  expect(press.defaultPrevented).toBe(true);
  act(() => toggle.click());
  expect(state()).toEqual(["text", classes, "Ocultar senha", "true"]);
  expect([input.value, document.activeElement]).toEqual(["s3cr3t", input]);
  expect(toggle.querySelector("svg")!.classList.contains("lucide-eye")).toBe(true);
  act(() => toggle.click());
  expect(state()).toEqual(["password", classes, "Mostrar senha", "false"]);
  expect([input.value, document.activeElement]).toEqual(["s3cr3t", input]);
  expect(toggle.querySelector("svg")!.classList.contains("lucide-eye-off")).toBe(true);
  act(() => root.unmount());
  container.remove();
});
