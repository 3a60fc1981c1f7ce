import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { installShellBehaviours } from "../bridge";
import { LocaleProvider } from "../i18n";
import { TitleBar } from "./TitleBar";

it("outside the shell the bar is drawn but inert", async () => {
  const post = vi.fn(() => Promise.resolve('{"ok":true,"value":null}'));
  Object.defineProperty(globalThis, "webkit", { configurable: true, value: { messageHandlers: { kv: { postMessage: post } } } });
  vi.spyOn(navigator, "languages", "get").mockReturnValue(["en-US"]);
  installShellBehaviours(document);
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(<LocaleProvider><TitleBar /></LocaleProvider>));
  const buttons = [...container.querySelectorAll("button")];
  expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual(["Minimize window", "Maximize window", "Close window"]);
  expect(container.querySelector(".title-bar__name")!.textContent).toBe("Kerbvane Desktop");
  await act(async () => {
    for (const b of buttons) b.click();
    container.querySelector(".title-bar")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, detail: 1 }));
  });
  expect(post).not.toHaveBeenCalled();
  act(() => root.unmount());
});
