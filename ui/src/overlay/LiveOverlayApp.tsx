// Placeholder until the overlay page arrives: draws nothing.
export function LiveOverlayApp() {
  return null;
}
