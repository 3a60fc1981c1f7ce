// The overlay's state: at most one message, shown until its own timer ends or the coach stops,
// and the window shown and hidden with it.
import { hintToShow, statusIsActive, type ShownMessage } from "./hint";

/** The window operations the overlay uses; their failures are the caller's to ignore. */
export interface OverlayWindow {
  show(): void;
  hide(): void;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const browserTimers: Timers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class OverlayController {
  private shown: ShownMessage | null = null;
  private hideTimer: unknown = null;
  private readonly subscribers = new Set<() => void>();

  constructor(
    private readonly window: OverlayWindow,
    private readonly timers: Timers = browserTimers,
  ) {}

  /** The message on screen, or null while hidden. */
  current = (): ShownMessage | null => this.shown;

  subscribe = (callback: () => void): (() => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  /** A "live:hint": replaces whatever is shown, whatever its time left. */
  onHint(payload: unknown): void {
    const hint = hintToShow(payload);
    if (!hint) return; // a blank text changes nothing, not even the running timer
    this.set(hint.message);
    this.window.show();
    this.cancelTimer();
    this.hideTimer = this.timers.setTimeout(() => {
      this.hideTimer = null;
      this.hideBox();
    }, hint.ttlMs);
  }

  /** A "live:status": anything but `active` true hides at once. */
  onStatus(payload: unknown): void {
    if (statusIsActive(payload)) return;
    this.cancelTimer();
    this.hideBox();
  }

  private hideBox(): void {
    this.set(null);
    this.window.hide();
  }

  private cancelTimer(): void {
    if (this.hideTimer !== null) this.timers.clearTimeout(this.hideTimer);
    this.hideTimer = null;
  }

  private set(message: ShownMessage | null): void {
    this.shown = message;
    for (const callback of this.subscribers) callback();
  }
}
