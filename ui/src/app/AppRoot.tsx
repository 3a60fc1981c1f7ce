import { HashRouter, Route, Routes } from "react-router-dom";
import { currentWindowLabel, isInShell } from "../bridge";

// Placeholder until the views of the main window arrive.
function Placeholder() {
  return (
    <main className="placeholder" data-kv-drag-region>
      <img src="/logo.svg" alt="" width={48} height={48} />
      <h1>Kerbvane Desktop</h1>
      <p data-testid="shell-state">{isInShell() ? `window ${currentWindowLabel()}` : "browser"}</p>
    </main>
  );
}

export function AppRoot() {
  return (
    <HashRouter>
      <Routes>
        <Route path="*" element={<Placeholder />} />
      </Routes>
    </HashRouter>
  );
}
