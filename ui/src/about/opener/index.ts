// Loaded on demand: hands an address to the shell's URL opener (the system's default browser).
import { openUrl } from "../../bridge";

export async function openInBrowser(url: string): Promise<void> {
  await openUrl(url);
}
