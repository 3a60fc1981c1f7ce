// When the dashboard's automatic refreshes start. While the window's page is shown, every ask
// (the 3 s and 30 s timers, the sync events) starts one at once. While it is hidden (closed to the
// tray, where the program spends most of its life) nobody sees the page, so at most one starts a
// minute, whatever asks for it: the ticks wait for the minute, and an event's ask is held to it.
// Shown again, one starts at once and the two timers run from there.

export const FAST_REFRESH_MS = 3000;
export const SLOW_REFRESH_MS = 30000;
export const HIDDEN_REFRESH_MS = 60000;

/** Whether the page is hidden, and a way to hear when that changes. */
export interface PageVisibility {
  hidden(): boolean;
  /** Calls `listener` at every change; answers the function that stops it. */
  onChange(listener: () => void): () => void;
}

export const documentVisibility: PageVisibility = {
  hidden: () => document.visibilityState === "hidden",
  onChange(listener) {
    document.addEventListener("visibilitychange", listener);
    return () => document.removeEventListener("visibilitychange", listener);
  },
};

export interface RefreshPacer {
  /** An automatic refresh is asked for; started now, or held while the page is hidden. */
  request(): void;
  /** Stops the timers and the visibility listener; later asks start nothing. */
  stop(): void;
}

/** Starts pacing with one refresh at once, as the dashboard does when it is shown. */
export function startRefreshPacer(refresh: () => void, visibility: PageVisibility = documentVisibility): RefreshPacer {
  let stopped = false;
  let hidden = visibility.hidden();
  let lastStart = 0;
  let shownTimers: ReturnType<typeof setInterval>[] = [];
  let hiddenTimer: ReturnType<typeof setTimeout> | null = null;

  const clearTimers = () => {
    shownTimers.forEach(clearInterval);
    shownTimers = [];
    if (hiddenTimer !== null) clearTimeout(hiddenTimer);
    hiddenTimer = null;
  };
  const start = () => {
    lastStart = Date.now();
    refresh();
  };
  // Hidden: the next refresh is due a minute after the last one started; the ticks that would
  // have asked in between are this one timer.
  const startHidden = () => {
    start();
    armHidden();
  };
  const armHidden = () => {
    if (hiddenTimer !== null) clearTimeout(hiddenTimer);
    hiddenTimer = setTimeout(startHidden, Math.max(0, lastStart + HIDDEN_REFRESH_MS - Date.now()));
  };
  const enter = (isHidden: boolean, refreshNow: boolean) => {
    clearTimers();
    hidden = isHidden;
    if (hidden) {
      if (refreshNow) start();
      armHidden();
      return;
    }
    if (refreshNow) start();
    shownTimers = [setInterval(start, FAST_REFRESH_MS), setInterval(start, SLOW_REFRESH_MS)];
  };

  const stopListening = visibility.onChange(() => {
    if (stopped) return;
    const nowHidden = visibility.hidden();
    if (nowHidden === hidden) return;
    // Hidden: the refresh that ran while shown counts for the minute. Shown: one refresh at once.
    enter(nowHidden, !nowHidden);
  });
  enter(hidden, true);

  return {
    request() {
      if (stopped) return;
      if (!hidden) start();
      // A late minute timer (a hidden page's timers may be throttled) lets the ask through.
      else if (Date.now() - lastStart >= HIDDEN_REFRESH_MS) startHidden();
    },
    stop() {
      stopped = true;
      clearTimers();
      stopListening();
    },
  };
}
