// The main page's own identity, fixed when the pages are built.
export const APP_VERSION = "0.1.17";
export const BUILD_DATE = "2026-08-16";
export const PUBLISHER_NAME = "Tessaline Racing Academy";
/** The service's web origin; the same value as the core's default `api_base_url`. */
export const DEFAULT_API_BASE_URL = "https://kerbvane.app";
