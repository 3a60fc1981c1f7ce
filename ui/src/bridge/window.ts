// Operations on the page's own window, the dialogs and the URL opener, as the shell offers them.
import { currentWindowLabel, invoke, listen, type EventRecord, type UnlistenFn } from "./client";

export interface LogicalSize {
  width: number;
  height: number;
}

const logical = (width: number, height: number) => ({ Logical: { width, height } });

export class ShellWindow {
  constructor(readonly label: string) {}

  private call<T = null>(op: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${op}`, { label: this.label, ...extra });
  }

  isMaximized(): Promise<boolean> {
    return this.call<boolean>("is_maximized");
  }
  /** false where the desktop has no minimised state (sway). */
  isMinimizable(): Promise<boolean> {
    return this.call<boolean>("is_minimizable");
  }
  /** false where the desktop has no maximised state (sway). */
  isMaximizable(): Promise<boolean> {
    return this.call<boolean>("is_maximizable");
  }
  minimize() {
    return this.call("minimize");
  }
  toggleMaximize() {
    return this.call("toggle_maximize");
  }
  unmaximize() {
    return this.call("unmaximize");
  }
  /** A close request: the core's window rule may hide the window instead. */
  close() {
    return this.call("close");
  }
  startDragging() {
    return this.call("start_dragging");
  }
  setMinSize(width: number, height: number) {
    return this.call("set_min_size", { value: logical(width, height) });
  }
  setSize(width: number, height: number) {
    return this.call("set_size", { value: logical(width, height) });
  }
  center() {
    return this.call("center");
  }
  show() {
    return this.call("show");
  }
  hide() {
    return this.call("hide");
  }
  onResized(callback: (record: EventRecord<LogicalSize>) => void): Promise<UnlistenFn> {
    return listen<LogicalSize>("window:resized", callback, { kind: "Window", label: this.label });
  }
}

/** The window this page runs in; null outside the shell. */
export function getCurrentWindow(): ShellWindow | null {
  const label = currentWindowLabel();
  return label === null ? null : new ShellWindow(label);
}

/** The folder picker; resolves with the chosen folder or null. */
export function openFolderDialog(title: string): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", {
    options: { directory: true, multiple: false, title },
  });
}

/**
 * How much of a message's text crosses the bridge: the box shows at most its first 1000 bytes (the
 * shell cuts the rest with "…"), so a text of any length sends no more than this many characters,
 * well past what shows; a long error body then costs the shell's main thread nothing to carry.
 */
export const MESSAGE_SENT_CHARS = 4096;

/** A native message box; does not wait for the user. */
export function message(text: string): Promise<null> {
  const sent = text.length > MESSAGE_SENT_CHARS ? text.slice(0, MESSAGE_SENT_CHARS) : text;
  return invoke<null>("plugin:dialog|message", { message: sent });
}

/** Opens a web, e-mail or telephone address with the system's handler. */
export function openUrl(url: string): Promise<null> {
  return invoke<null>("plugin:opener|open_url", { url });
}
