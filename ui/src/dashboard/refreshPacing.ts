// When the dashboard's automatic refreshes start. While the window's page is shown, the 3 s and
// 30 s timers start one at each tick, and an ask (a sync event) starts one at once, unless one an
// ask started still runs: then a single one starts when it ends, however many asks came meanwhile,
// so a backlog uploading hundreds of sessions a minute costs a refresh at a time, not one per event,
// and the last one still reads the status after the last event. While it is hidden (closed to the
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

/**
 * Starts pacing with one refresh at once, as the dashboard does when it is shown. `refresh` answers
 * when that refresh is over (a promise), or nothing when it is over at once.
 */
export function startRefreshPacer(
  refresh: () => Promise<void> | void,
  visibility: PageVisibility = documentVisibility,
): RefreshPacer {
  let stopped = false;
  // A refresh an ask started is running; another ask came meanwhile.
  let askedRunning = false;
  let askedAgain = false;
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
  // Shown: an ask's refresh, or one after the running one when an ask's refresh runs.
  const startAsked = () => {
    if (askedRunning) {
      askedAgain = true;
      return;
    }
    askedRunning = true;
    lastStart = Date.now();
    const ended = () => {
      askedRunning = false;
      if (!askedAgain) return;
      askedAgain = false;
      // Hidden meanwhile: the minute's refresh reads the status anyway.
      if (!stopped && !hidden) startAsked();
    };
    let running: Promise<void> | void;
    try {
      running = refresh();
    } catch {
      running = undefined;
    }
    Promise.resolve(running).then(ended, ended);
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
      if (!hidden) startAsked();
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
