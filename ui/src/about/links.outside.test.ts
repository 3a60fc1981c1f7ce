import { expect, it, vi } from "vitest";
import { openExternal } from "./links";

it("in a plain browser the address opens in a new tab without opener or referrer", async () => {
  const open = vi.spyOn(window, "open").mockReturnValue(null);
  await openExternal("https://x.test/en/terms");
  expect(open).toHaveBeenCalledExactlyOnceWith("https://x.test/en/terms", "_blank", "noopener,noreferrer");
});
