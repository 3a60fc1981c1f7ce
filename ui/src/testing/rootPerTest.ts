// One React root per test on a fresh element of the document: the element is made before each
// test of the file, and the root is unmounted and the element taken out after it.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

export interface TestRoot {
  /** The element of the current test. */
  readonly container: HTMLElement;
  /** Draws `node` into the current test's root, made on first use; call it inside act(). */
  render(node: ReactNode): void;
}

export function rootPerTest(): TestRoot {
  let root: Root | null = null;
  let container = document.createElement("div");
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    container.remove();
  });
  return {
    get container() {
      return container;
    },
    render(node) {
      root ??= createRoot(container);
      root.render(node);
    },
  };
}
