// The product's identity on the main page: the about box, the logo and the shared link rules.
export { AboutDialog, type AboutDialogProps } from "./AboutDialog";
export { BrandLogo, logoFrame, type BrandLogoProps, type LogoFrame } from "./BrandLogo";
export * from "./constants";
export { formatVersion, normalizeApiUrl, openExternal, readStoredApiUrl, termsUrl } from "./links";
