import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, expect, it } from "vitest";
import { LocaleProvider } from "../i18n";
import { PasswordField } from "./PasswordField";

beforeAll(() => localStorage.setItem("velmora_locale", "pt"));

it("is a text field drawn masked; the toggle shows it, keeps the focus and tells its state", () => {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() =>
    root.render(
      <LocaleProvider>
        {/* A type from the caller never reaches the input. */}
        <PasswordField {...({ type: "password" } as object)} id="pw" className="extra" placeholder="••••••••" defaultValue="s3cr3t" />
      </LocaleProvider>,
    ),
  );
  const input = container.querySelector("input")!;
  const toggle = container.querySelector("button")!;
  const state = () => [input.type, input.className, toggle.getAttribute("aria-label"), toggle.getAttribute("aria-pressed")];

  expect(state()).toEqual(["text", "input-field-glass select-text password-field__input password-mask extra", "Mostrar senha", "false"]);
  expect([input.id, input.placeholder, input.autocomplete, toggle.type]).toEqual(["pw", "••••••••", "current-password", "button"]);
  input.focus();
  const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
  toggle.dispatchEvent(press);
  expect(press.defaultPrevented).toBe(true);
  act(() => toggle.click());
  expect(state()).toEqual(["text", "input-field-glass select-text password-field__input extra", "Ocultar senha", "true"]);
  expect(toggle.querySelector("svg")!.classList.contains("lucide-eye")).toBe(true);
  act(() => toggle.click());
  expect(state()[3]).toBe("false");
  expect(toggle.querySelector("svg")!.classList.contains("lucide-eye-off")).toBe(true);
  act(() => root.unmount());
  container.remove();
});
