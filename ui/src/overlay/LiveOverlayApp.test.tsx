import { act } from "react";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installShellBehaviours } from "../bridge";
import { FakeShell } from "../bridge/testing/fakeShell";
import { LiveOverlayApp } from "./LiveOverlayApp";
import { startLiveOverlay, type StartedOverlay } from "./start";
import { rootPerTest } from "../testing/rootPerTest";

const view = rootPerTest();

// The user script can run once per page, so this file is one page in window `live-overlay`.
const shell = new FakeShell();
let nextId = 100;
shell.respond = (m) => ({ ok: true, value: m.cmd === "plugin:event|listen" ? nextId++ : null });
beforeAll(() => {
  shell.install("live-overlay");
  installShellBehaviours(document);
});

function render(overlay: StartedOverlay | null) {
  act(() => view.render(<LiveOverlayApp overlay={overlay} />));
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

function handlerOf(event: string): number {
  const call = shell.posted.find((p) => p.cmd === "plugin:event|listen" && p.args.event === event);
  return call!.args.handler as number;
}

beforeEach(() => {
  shell.posted.length = 0;
});

describe("LiveOverlayApp", () => {
  it("in window live-overlay hides the window, then listens to status and hints", async () => {
    render(startLiveOverlay());
    await settle();
    expect(shell.posted.map((p) => [p.cmd, p.args.event ?? p.args.label])).toEqual([
      ["plugin:window|hide", "live-overlay"],
      ["plugin:event|listen", "live:status"],
      ["plugin:event|listen", "live:hint"],
    ]);
    expect(shell.posted[1].args.target).toEqual({ kind: "Any" });
    expect(view.container.innerHTML).toBe("");

    shell.deliver(handlerOf("live:hint"), {
      event: "live:hint",
      id: 101,
      payload: { headline: "<i>Curva 3</i>", text_short: "<img src=x onerror=alert(1)>Frear", ttl_ms: 5000 },
    });
    await settle();
    const box = view.container.querySelector(".live-overlay")!;
    expect(box.className).toBe("live-overlay live-overlay--visible live-overlay--hint");
    expect(box.hasAttribute("data-kv-drag-region")).toBe(true);
    expect(box.querySelector(".live-overlay__headline")!.textContent).toBe("<i>Curva 3</i>");
    expect(box.querySelector(".live-overlay__action")!.textContent).toBe("<img src=x onerror=alert(1)>Frear");
    expect(box.querySelector("img, i")).toBeNull(); // text, never markup
    expect(shell.posted.at(-1)?.cmd).toBe("plugin:window|show");
  });

  it("starts one drag per primary press, on a line or on the box, and none for another button", async () => {
    const overlay = startLiveOverlay()!;
    render(overlay);
    await settle(); // both listeners registered
    act(() => overlay.controller.onHint({ headline: "Curva 1", text_short: "Frear", ttl_ms: 60000 }));
    shell.posted.length = 0;
    const line = view.container.querySelector(".live-overlay__action")!;
    const box = view.container.querySelector(".live-overlay")!;

    const press = async (target: Element, button: number) => {
      shell.posted.length = 0;
      const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button, detail: 1 });
      target.dispatchEvent(event);
      await settle();
      return { prevented: event.defaultPrevented, calls: shell.posted.map((p) => [p.cmd, p.args.label]) };
    };
    const drag = [["plugin:window|start_dragging", "live-overlay"]];
    expect(await press(line, 2)).toEqual({ prevented: false, calls: [] });
    expect(await press(box, 2)).toEqual({ prevented: false, calls: [] });
    expect(await press(line, 0)).toEqual({ prevented: true, calls: drag });
    // On the box itself the drag region's handling starts the drag; the page adds no second one.
    expect(await press(box, 0)).toEqual({ prevented: true, calls: drag });
  });
});
