// Page behaviours that the shell's pages rely on: the alert box as a native message box, and
// window drag regions.
import { isInShell } from "./client";
import { getCurrentWindow, message } from "./window";

export const DRAG_REGION_ATTRIBUTE = "data-kv-drag-region";

// Clickable things inside a drag region never start a drag.
const INTERACTIVE =
  'button, a, input, select, textarea, label, summary, [role="button"], [role="link"], ' +
  '[role="checkbox"], [role="menuitem"], [role="tab"], [role="switch"], [tabindex]';

function dragRegionOf(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  if (target.closest(INTERACTIVE)) return null;
  // Only a press directly on the region itself, not on its content.
  return target.hasAttribute(DRAG_REGION_ATTRIBUTE) ? target : null;
}

let installed = false;

/** Installs the behaviours once, inside the shell only. */
export function installShellBehaviours(doc: Document = document): void {
  if (installed || !isInShell()) return;
  installed = true;
  const view = doc.defaultView;
  if (view) {
    view.alert = (text?: unknown) => {
      void message(String(text ?? "")).catch(() => undefined);
    };
  }
  doc.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !dragRegionOf(event.target)) return;
    const win = getCurrentWindow();
    if (!win) return;
    if (event.detail === 2) {
      void win.toggleMaximize().catch(() => undefined);
    } else if (event.detail === 1) {
      void win.startDragging().catch(() => undefined);
    }
  });
}
