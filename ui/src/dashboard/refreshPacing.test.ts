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
  it("shown: a refresh at once, every 3 s, twice at each 30 s mark, and an ask at once", () => {
    pacer = startRefreshPacer(refresh, new Switch(false));
    expect(starts).toEqual([0]);
    vi.advanceTimersByTime(30_000);
    expect(starts).toEqual([0, 3000, 6000, 9000, 12000, 15000, 18000, 21000, 24000, 27000, 30000, 30000]);
    pacer.request();
    expect(starts).toHaveLength(13);
    expect(starts.at(-1)).toBe(30000);
  });

  it("shown: asks while an ask's refresh runs start one more when it ends, whatever the ticks do", async () => {
    // Refreshes that end when the test says so, each recorded with its start.
    const running: (() => void)[] = [];
    const slow = () => {
      starts.push(at());
      return new Promise<void>((done) => running.push(done));
    };
    const end = async (i: number) => {
      running[i]();
      await vi.advanceTimersByTimeAsync(0);
    };
    pacer = startRefreshPacer(slow, new Switch(false));
    await end(0); // the one at once
    vi.advanceTimersByTime(1000);
    for (let i = 0; i < 200; i++) pacer.request(); // a backlog's events
    expect(starts).toEqual([0, 1000]);
    // A tick still starts its own, but an asked one is still running: the asks wait for it.
    vi.advanceTimersByTime(2000);
    expect(starts).toEqual([0, 1000, 3000]);
    await end(2);
    expect(starts).toHaveLength(3);
    vi.advanceTimersByTime(500);
    await end(1);
    expect(starts).toEqual([0, 1000, 3000, 3500]);
    // The one after: nothing asked meanwhile, so nothing more.
    await end(3);
    expect(starts).toHaveLength(4);
    pacer.request();
    expect(starts).toEqual([0, 1000, 3000, 3500, 3500]);
    // An ask meanwhile starts its one more when that one ends.
    pacer.request();
    running[4]();
    await vi.advanceTimersByTimeAsync(0);
    expect(starts).toHaveLength(6);
  });

  it("an ask's refresh that throws or ends after the page hid starts no other while hidden", async () => {
    const page = new Switch(false);
    let ends: (() => void) | null = null;
    let calls = 0;
    const odd = () => {
      starts.push(at());
      calls += 1;
      if (calls === 2) throw new Error("refresh broke");
      if (calls === 3) return new Promise<void>((done) => (ends = done));
    };
    pacer = startRefreshPacer(odd, page);
    pacer.request(); // throws: the next ask is not held up
    await vi.advanceTimersByTimeAsync(0);
    pacer.request(); // runs until `ends`
    pacer.request(); // waits for it
    expect(starts).toEqual([0, 0, 0]);
    page.set(true);
    ends!();
    await vi.advanceTimersByTimeAsync(0);
    expect(starts).toEqual([0, 0, 0]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(starts).toEqual([0, 0, 0, 60000]);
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
