import { expect, it } from "vitest";
import { currentWindowLabel, getCurrentWindow, invoke, isInShell, listen } from "./index";

it("runs as a plain web page when the shell is absent", async () => {
  expect(isInShell()).toBe(false);
  expect(currentWindowLabel()).toBeNull();
  expect(getCurrentWindow()).toBeNull();
  let reason: unknown;
  await invoke("cmd_get_settings").catch((e: unknown) => (reason = e));
  expect(reason).toBe("Kerbvane shell bridge not available");
  reason = undefined;
  await listen("live:hint", () => undefined).catch((e: unknown) => (reason = e));
  expect(reason).toBe("Kerbvane shell bridge not available");
});
