import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { FakeShell } from "../bridge/testing/fakeShell";
import { LiveOverlayApp } from "./LiveOverlayApp";
import { startLiveOverlay } from "./start";

it("in a window with another label does nothing at all", async () => {
  const shell = new FakeShell();
  shell.install("main");
  const overlay = startLiveOverlay();
  const container = document.createElement("div");
  const root = createRoot(container);
  act(() => root.render(<LiveOverlayApp overlay={overlay} />));
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
  expect(overlay).toBeNull();
  expect(shell.posted).toEqual([]);
  expect(container.innerHTML).toBe("");
  act(() => root.unmount());
});
