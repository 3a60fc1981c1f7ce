import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { documentVisibility, startRefreshPacer, type PageVisibility, type RefreshPacer } from "./refreshPacing";

/** A page whose visibility the test switches, as the window's hide and show do. */
class Switch implements PageVisibility {
  private listeners = new Set<() => void>();
  constructor(public isHidden = false) {}
  hidden = () => this.isHidden;
  onChange(listener: () => void) {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
  set(hidden: boolean) {
    this.isHidden = hidden;
    this.listeners.forEach((l) => l());
  }
  get listening() {
    return this.listeners.size;
  }
}

let starts: number[];
let pacer: RefreshPacer | null;
const t0 = Date.UTC(2026, 11, 16, 12, 0, 0);
const at = () => Date.now() - t0;
const refresh = () => void starts.push(at());

beforeEach(() => {
  vi.useFakeTimers({ now: t0 });
  starts = [];
  pacer = null;
});
afterEach(() => {
  pacer?.stop();
  vi.useRealTimers();
});

describe("refresh pacing", () => {
  it("shown: a refresh at once, every 3 s, twice at each 30 s mark, and every ask at once", () => {
    pacer = startRefreshPacer(refresh, new Switch(false));
    expect(starts).toEqual([0]);
    vi.advanceTimersByTime(30_000);
    expect(starts).toEqual([0, 3000, 6000, 9000, 12000, 15000, 18000, 21000, 24000, 27000, 30000, 30000]);
    pacer.request();
    pacer.request();
    expect(starts.slice(-2)).toEqual([30000, 30000]);
    expect(starts).toHaveLength(14);
  });

  it("hidden: one refresh a minute from the last one shown; asks in between are held to it", () => {
    const page = new Switch(false);
    pacer = startRefreshPacer(refresh, page);
    vi.advanceTimersByTime(4000); // refreshes at 0 and 3 s
    page.set(true);
    // A burst of sync events while hidden starts nothing before the minute.
    for (let i = 0; i < 50; i++) pacer.request();
    vi.advanceTimersByTime(10_000);
    for (let i = 0; i < 50; i++) pacer.request();
    expect(starts).toEqual([0, 3000]);
    vi.advanceTimersByTime(5 * 60_000 - 14_000);
    expect(starts).toEqual([0, 3000, 63000, 123000, 183000, 243000]);
    pacer.request();
    expect(starts).toHaveLength(6);
  });

  it("a page hidden from the start refreshes once at once, then once a minute", () => {
    pacer = startRefreshPacer(refresh, new Switch(true));
    pacer.request();
    vi.advanceTimersByTime(120_000);
    expect(starts).toEqual([0, 60000, 120000]);
  });

  it("a late minute timer lets the first ask past the minute through, and the minute starts from it", () => {
    pacer = startRefreshPacer(refresh, new Switch(true));
    // The minute's timer has not run yet (a throttled hidden page), the clock has moved past it.
    vi.setSystemTime(t0 + 61_000);
    pacer.request();
    pacer.request();
    expect(starts).toEqual([0, 61000]);
    vi.advanceTimersByTime(60_000); // the next minute counts from 61 s
    expect(starts).toEqual([0, 61000, 121000]);
  });

  it("shown again: one refresh at once, then the 3 s timers from that moment", () => {
    const page = new Switch(false);
    pacer = startRefreshPacer(refresh, page);
    page.set(true);
    vi.advanceTimersByTime(20_500);
    page.set(false);
    expect(starts).toEqual([0, 20500]);
    vi.advanceTimersByTime(6000);
    expect(starts).toEqual([0, 20500, 23500, 26500]);
    // The same state reported twice changes nothing.
    page.set(false);
    expect(starts).toHaveLength(4);
  });

  it("stopped: no timer, no ask and no visibility change starts a refresh; the listener is gone", () => {
    const page = new Switch(false);
    pacer = startRefreshPacer(refresh, page);
    pacer.stop();
    pacer.request();
    page.set(true);
    page.set(false);
    vi.advanceTimersByTime(120_000);
    expect(starts).toEqual([0]);
    expect(page.listening).toBe(0);
  });
});

describe("documentVisibility", () => {
  it("reads document.visibilityState and hears visibilitychange", () => {
    let state: DocumentVisibilityState = "visible";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => state);
    const heard: boolean[] = [];
    const stop = documentVisibility.onChange(() => heard.push(documentVisibility.hidden()));
    state = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    stop();
    document.dispatchEvent(new Event("visibilitychange"));
    expect(heard).toEqual([true, false]);
    spy.mockRestore();
  });
});
