import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { LocaleProvider, useI18n } from "./LocaleProvider";

it("outside the shell the language is used but reported to nobody", async () => {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(["it-IT"]);
  const post = vi.fn();
  // A message handler without the shell's presence flag is not the shell.
  Object.defineProperty(globalThis, "webkit", { configurable: true, value: { messageHandlers: { kv: { postMessage: post } } } });
  const Probe = () => <>{useI18n().t("common.close")}</>;
  const container = document.createElement("div");
  const root = createRoot(container);
  await act(async () => root.render(<LocaleProvider><Probe /></LocaleProvider>));
  expect(container.textContent).toBe("Chiudi");
  expect(post).not.toHaveBeenCalled();
  act(() => root.unmount());
});
