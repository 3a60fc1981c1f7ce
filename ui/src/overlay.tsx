import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installShellBehaviours } from "./bridge";
import { LiveOverlayApp } from "./overlay/LiveOverlayApp";
import "./overlay/overlay.css";

installShellBehaviours();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <LiveOverlayApp />
  </StrictMode>,
);
