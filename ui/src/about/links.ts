// The version as shown, the stored API address and that address reduced to the service's web
// origin, the terms address, and opening an address in the system browser.
import { invoke, isInShell } from "../bridge";
import { APP_VERSION } from "./constants";

export function formatVersion(version: string = APP_VERSION): string {
  return version.startsWith("v") ? version : `v${version}`;
}

/** Trims white space, every trailing "/", then one final "/api" in any letter case. */
export function normalizeApiUrl(address: string): string {
  return address
    .trim()
    .replace(/\/+$/, "")
    .replace(/\/api$/i, "");
}

/** The API address of the stored settings, trimmed; "" when none is stored or they cannot be read. */
export function readStoredApiUrl(): Promise<string> {
  return invoke<{ api_base_url?: unknown } | null>("cmd_get_settings").then(
    (settings) => (typeof settings?.api_base_url === "string" ? settings.api_base_url.trim() : ""),
    () => "",
  );
}

/** The service's terms of use in a language: origin, "/", the language code, "/terms". */
export function termsUrl(address: string, locale: string): string {
  return `${normalizeApiUrl(address)}/${locale}/terms`;
}

type Opener = typeof import("./opener");
let opener: Promise<Opener> | null = null;

/**
 * Opens an address in the system's default browser (inside the shell, through the opener chunk,
 * loaded on first use); in a plain browser, in a new tab without opener or referrer.
 */
export function openExternal(url: string): Promise<void> {
  if (!isInShell()) {
    window.open(url, "_blank", "noopener,noreferrer");
    return Promise.resolve();
  }
  opener ??= import("./opener").catch((e: unknown) => {
    opener = null; // a later call tries to load it again
    throw e;
  });
  return opener.then((m) => m.openInBrowser(url));
}
