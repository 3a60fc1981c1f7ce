import { beforeEach, describe, expect, it, vi, afterEach } from "vitest";
import { OverlayController } from "./controller";

function setup() {
  const calls: string[] = [];
  const controller = new OverlayController({ show: () => calls.push("show"), hide: () => calls.push("hide") });
  return { calls, controller };
}

const hint = (text_short: string, ttl_ms?: number, headline = "Curva 1") => ({ headline, text_short, ttl_ms });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("OverlayController", () => {
  it("shows a hint for its display time, then hides", () => {
    const { calls, controller } = setup();
    controller.onHint(hint("Frear antes", 5500));
    expect(controller.current()).toEqual({ headline: "Curva 1", action: "Frear antes" });
    expect(calls).toEqual(["show"]);
    vi.advanceTimersByTime(5499);
    expect(controller.current()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(controller.current()).toBeNull();
    expect(calls).toEqual(["show", "hide"]);
  });

  it("keeps a hint without ttl for 4000 ms and hides one of 0 at once", () => {
    const { controller } = setup();
    controller.onHint(hint("a"));
    vi.advanceTimersByTime(3999);
    expect(controller.current()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(controller.current()).toBeNull();
    controller.onHint(hint("b", 0));
    vi.advanceTimersByTime(0);
    expect(controller.current()).toBeNull();
  });

  it("ignores a blank text: the shown message stays and its timer runs on", () => {
    const { calls, controller } = setup();
    controller.onHint(hint("Frear antes", 5000));
    vi.advanceTimersByTime(1000);
    controller.onHint(hint("   ", 9000, "Outra"));
    expect(controller.current()?.action).toBe("Frear antes");
    vi.advanceTimersByTime(4000);
    expect(controller.current()).toBeNull();
    expect(calls).toEqual(["show", "hide"]);
  });

  it("replaces a message at once and times the new one from its arrival", () => {
    const { controller } = setup();
    controller.onHint(hint("primeira", 5000));
    vi.advanceTimersByTime(1000);
    controller.onHint(hint("segunda", 5000, "Curva 2"));
    expect(controller.current()).toEqual({ headline: "Curva 2", action: "segunda" });
    vi.advanceTimersByTime(4999);
    expect(controller.current()?.action).toBe("segunda");
    vi.advanceTimersByTime(1);
    expect(controller.current()).toBeNull();
  });

  it("hides at once when the coach is no longer active, and shows the next hint again", () => {
    const { calls, controller } = setup();
    controller.onHint(hint("a", 5000));
    controller.onStatus({ active: true, track_id: null, mode: "text" });
    expect(controller.current()).not.toBeNull();
    controller.onStatus({ active: false, track_id: null, mode: "off" });
    expect(controller.current()).toBeNull();
    expect(calls).toEqual(["show", "hide"]);
    vi.advanceTimersByTime(10000); // the cancelled timer does not hide again
    expect(calls).toEqual(["show", "hide"]);
    controller.onHint(hint("b", 100));
    expect(controller.current()?.action).toBe("b");
    controller.onStatus({ track_id: null }); // `active` absent counts as false
    expect(controller.current()).toBeNull();
  });

  it("tells its subscribers about every change", () => {
    const { controller } = setup();
    const seen: unknown[] = [];
    const stop = controller.subscribe(() => seen.push(controller.current()?.action ?? null));
    controller.onHint(hint("a", 10));
    vi.advanceTimersByTime(10);
    stop();
    controller.onHint(hint("b", 10));
    expect(seen).toEqual(["a", null]);
  });
});
