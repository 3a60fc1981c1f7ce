import { describe, expect, it } from "vitest";
import { LOCALES } from "./locales";
import { I18nTable, placeholdersOf } from "./translate";

// Every key of the main page, by group.
const KEYS: Record<string, string[]> = {
  app: ["name", "mfaTitle", "about", "versionLabel", "buildDateLabel", "compatibleOsTitle", "compatibleOs", "compatibleOsNote", "copyright"],
  window: ["minimize", "maximize", "restore", "close"],
  login: [
    "email", "platformNotice", "termsLink", "password", "showPassword", "hidePassword", "advanced", "apiUrl", "submit",
    "submitting", "mfaSent", "mfaDevMode", "mfaCode", "mfaConfirm", "mfaVerifying", "mfaSuccess", "mfaResend",
    "mfaResendIn", "backToLogin", "storedSessionKept", "storedSessionKeptNoKeyring", "untilStored", "thisRunOnly",
    "thisRunOnlyNoKeyring",
  ],
  dashboard: [
    "online", "offline", "forceSync", "refresh", "settings", "logout", "sentSession", "inQueue", "uploadActive",
    "connections", "activity",
  ],
  sim: [
    "status.active", "status.activeDetail", "status.activeDetailShm", "status.waiting", "status.noFolder", "status.waitingDetail",
    "status.noFolderDetail", "status.disabled", "status.disabledDetail", "status.error", "session", "lastUpload", "never",
  ],
  activity: ["howItWorks", "step1Title", "step1Body", "step2Title", "step2Body", "step3Title", "step3Body"],
  setup: ["bannerTitle", "bannerBoth", "bannerOne", "configure"],
  settings: [
    "title", "back", "platform", "simulators", "general", "language", "languageAuto", "aboutSection", "aboutDescription",
    "viewAbout", "autoDetect", "detecting", "telemetryFolder", "browse", "enableSim", "ams2SharedMemoryHint", "liveCoach",
    "coachMode", "coachModeOff", "coachModeText", "coachModeFull", "coachModeHint", "coachBuildMissing", "coachRunning",
    "coachNotRunning", "startOnBoot", "minimizeToTray", "notifications", "save", "saved", "detectSearching",
    "detectError", "detectFound", "detectMissing", "detectUnchanged", "dialogAccFolder", "dialogIrFolder",
  ],
  modal: ["pathsTitle", "pathsIntroOne", "pathsIntroMany", "folderPath", "continue"],
  common: ["close"],
  sync: [
    "forcing", "refreshing", "refreshFailed", "refreshedAt", "syncDoneAt", "syncDoneCount", "connectionError", "sending",
    "detected", "fileDetected", "queued", "queuedUpload", "uploadStarted", "uploadDone", "uploadCompleted",
    "uploadFailed", "uploadFailedDetail", "storageQuotaExhausted", "batchDone", "sessionFallback", "unknownError",
  ],
  history: ["pending", "completed", "failed"],
};
const ALL_KEYS = Object.entries(KEYS).flatMap(([group, names]) => names.map((n) => `${group}.${n}`));

// The keys that carry placeholders, and which.
const PLACEHOLDERS: Record<string, string[]> = {
  "app.copyright": ["year"],
  "login.mfaResendIn": ["seconds"],
  "setup.bannerOne": ["sim"],
  "settings.enableSim": ["name"],
  "sync.refreshFailed": ["error"],
  "sync.refreshedAt": ["time"],
  "sync.syncDoneAt": ["time"],
  "sync.syncDoneCount": ["count"],
  "sync.batchDone": ["count"],
  "sync.sending": ["name"],
  "sync.detected": ["name"],
  "sync.fileDetected": ["name"],
  "sync.queued": ["name"],
  "sync.queuedUpload": ["name"],
  "sync.uploadStarted": ["name"],
  "sync.uploadDone": ["name"],
  "sync.uploadCompleted": ["name"],
  "sync.uploadFailed": ["name"],
  "sync.uploadFailedDetail": ["name", "error"],
};

describe("the four tables", () => {
  it("hold the same 139 keys, the page's whole list", () => {
    expect(ALL_KEYS).toHaveLength(139);
    for (const code of LOCALES) {
      expect(Object.keys(I18nTable[code]).sort(), code).toEqual([...ALL_KEYS].sort());
    }
  });

  it("give every key the same placeholders in every language", () => {
    for (const key of ALL_KEYS) {
      const expected = (PLACEHOLDERS[key] ?? []).slice().sort();
      for (const code of LOCALES) {
        const template = (I18nTable[code] as Record<string, string>)[key];
        expect(placeholdersOf(template).sort(), `${code} ${key}`).toEqual(expected);
      }
    }
  });

  it("have no empty text, no three dots for an ellipsis and no other braces", () => {
    for (const code of LOCALES) {
      for (const [key, text] of Object.entries(I18nTable[code])) {
        expect(text.trim(), `${code} ${key}`).not.toBe("");
        expect(text, `${code} ${key}`).not.toContain("...");
        expect(text.replace(/\{[A-Za-z0-9_]+\}/g, ""), `${code} ${key}`).not.toMatch(/[{}]/);
      }
    }
  });

  it("describe the system the program runs on, never another one", () => {
    for (const code of LOCALES) {
      const table = I18nTable[code];
      for (const [key, text] of Object.entries(table)) expect(text, `${code} ${key}`).not.toMatch(/windows|webview2/i);
      expect(table["app.compatibleOs"], code).toMatch(/^(?=.*Linux)(?=.*64-bit)(?=.*WebKitGTK 4\.1)/);
      expect(table["app.compatibleOsNote"], code).toContain("Debian 12");
    }
    expect(LOCALES.map((c) => I18nTable[c]["settings.startOnBoot"])).toEqual([
      "Iniciar com o sistema",
      "Start with the system",
      "Iniciar con el sistema",
      "Avvia con il sistema",
    ]);
  });

  it("keep the product name in every language", () => {
    expect(new Set(LOCALES.map((c) => I18nTable[c]["app.name"]))).toEqual(new Set(["Kerbvane Desktop"]));
  });
});
