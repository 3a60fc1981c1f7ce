import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installShellBehaviours } from "./bridge";
import { AppRoot } from "./app/AppRoot";
import "./i18n"; // sets the module's language from the stored preference before anything draws
import "./app/main.css";

installShellBehaviours();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
