import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { StatusNotice, type StatusNoticeProps } from "./StatusNotice";

function draw(props: StatusNoticeProps) {
  const container = document.createElement("div");
  const root = createRoot(container);
  act(() => root.render(<StatusNotice {...props} />));
  const html = container.firstElementChild as HTMLElement;
  act(() => root.unmount());
  return html;
}

describe("StatusNotice", () => {
  it.each([
    ["info", false, "lucide-info"],
    ["success", false, "lucide-circle-check"],
    ["error", false, "lucide-circle-alert"],
    ["error", true, "lucide-loader-circle"],
  ] as const)("%s, loading %s: icon %s", (kind, loading, icon) => {
    const notice = draw({ kind, message: "Atualizando…", loading });
    expect(notice.getAttribute("role")).toBe("status");
    expect(notice.getAttribute("aria-live")).toBe("polite");
    expect(notice.className).toBe(`status-notice status-notice--${kind}`);
    const svg = notice.querySelector("svg")!;
    expect(svg.classList.contains(icon)).toBe(true);
    expect(svg.classList.contains("animate-spin")).toBe(loading);
    expect(notice.textContent).toBe("Atualizando…");
  });

  it("shows the message as text", () => {
    const notice = draw({ kind: "error", message: "<img src=x onerror=alert(1)>" });
    expect(notice.querySelector("img")).toBeNull();
    expect(notice.textContent).toBe("<img src=x onerror=alert(1)>");
  });
});
