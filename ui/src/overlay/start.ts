// Start of the overlay page: only in window `live-overlay` does it hide its window and listen to
// the coach's two events.
import { getCurrentWindow, listen, type ShellWindow } from "../bridge";
import { OverlayController, type Timers } from "./controller";

export const OVERLAY_LABEL = "live-overlay";

const ignore = () => undefined;

/** Window calls whose failures change nothing on the page. */
export function overlayWindow(win: ShellWindow) {
  return {
    show: () => void win.show().catch(ignore),
    hide: () => void win.hide().catch(ignore),
    startDragging: () => void win.startDragging().catch(ignore),
  };
}

export interface StartedOverlay {
  controller: OverlayController;
  startDragging(): void;
}

/**
 * Hides the window and registers the "live:status" listener, then the "live:hint" listener.
 * Answers null, and does nothing at all, in a window with another label.
 */
export function startLiveOverlay(timers?: Timers): StartedOverlay | null {
  const win = getCurrentWindow();
  if (!win || win.label !== OVERLAY_LABEL) return null;
  const calls = overlayWindow(win);
  const controller = new OverlayController(calls, timers);
  calls.hide();
  void (async () => {
    await listen("live:status", (record) => controller.onStatus(record.payload)).catch(ignore);
    await listen("live:hint", (record) => controller.onHint(record.payload)).catch(ignore);
  })();
  return { controller, startDragging: calls.startDragging };
}
