// The settings page's calls through the shell's page bridge.
import { invoke, openFolderDialog } from "../bridge";
import type { SettingsCalls } from "./controller";
import type { AppSettings, DetectAnswer } from "./model";

export function bridgeSettingsCalls(goHome: () => void): SettingsCalls {
  return {
    getSettings: () => invoke<AppSettings>("cmd_get_settings"),
    saveSettings: (settings) => invoke("cmd_save_settings", { settings }),
    detectSimPaths: (payload) => invoke<DetectAnswer>("cmd_detect_sim_paths", { payload }),
    liveAvailable: () => invoke("cmd_live_available"),
    liveStatus: () => invoke("cmd_live_status"),
    liveApplySettings: () => invoke("cmd_live_apply_settings"),
    pickFolder: (title) => openFolderDialog(title),
    // Inside the shell the alert box is the shell's message box, which does not block the page.
    alert: (text) => window.alert(text),
    goHome,
    setTimeout: (callback, ms) => void window.setTimeout(callback, ms),
  };
}
