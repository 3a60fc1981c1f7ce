// The overlay page: the coach's latest message as a two-line box that fills the window, shown
// for the message's display time; pressing on it drags the window.
import { useSyncExternalStore, type MouseEvent } from "react";
import { DRAG_REGION_ATTRIBUTE } from "../bridge";
import type { StartedOverlay } from "./start";

export function LiveOverlayApp({ overlay }: { overlay: StartedOverlay | null }) {
  const shown = useSyncExternalStore(
    overlay ? overlay.controller.subscribe : noSubscription,
    overlay ? overlay.controller.current : nothing,
  );
  if (!overlay || !shown) return null;

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    // A press on the box itself is a drag-region press, which the shell behaviours already turn
    // into a drag; starting one here as well would start two for one press.
    if (event.target === event.currentTarget) return;
    overlay.startDragging();
  };

  const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };
  return (
    <div className="live-overlay live-overlay--visible live-overlay--hint" {...dragRegion} onMouseDown={onMouseDown}>
      <p className="live-overlay__headline">{shown.headline}</p>
      <p className="live-overlay__action">{shown.action}</p>
    </div>
  );
}

const noSubscription = () => () => undefined;
const nothing = () => null;
