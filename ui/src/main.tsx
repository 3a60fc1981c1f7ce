import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installShellBehaviours } from "./bridge";
import { AppRoot } from "./app/AppRoot";
import "./app/main.css";

installShellBehaviours();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
