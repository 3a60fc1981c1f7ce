import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installShellBehaviours } from "./bridge";
import { LiveOverlayApp } from "./overlay/LiveOverlayApp";
import { startLiveOverlay } from "./overlay/start";
import "./overlay/overlay.css";

installShellBehaviours();
// Started once, outside any component, so the window call and the listeners happen exactly once.
const overlay = startLiveOverlay();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <LiveOverlayApp overlay={overlay} />
  </StrictMode>,
);
