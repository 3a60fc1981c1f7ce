// Sizes window `main` for the sign-in view or for the rest of the application, whenever the
// route or the sign-in state changes.
import { useEffect } from "react";
import { useLocation } from "react-router-dom";
import { getCurrentWindow, type ShellWindow } from "../bridge";
import { useAuthStore } from "./views";

export interface GeometrySet {
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
}

export const loginGeometry: GeometrySet = { width: 520, height: 720, minWidth: 480, minHeight: 680 };
export const appGeometry: GeometrySet = { width: 900, height: 650, minWidth: 800, minHeight: 600 };

export function geometryFor(path: string, isAuthenticated: boolean): GeometrySet {
  return path === "/login" || !isAuthenticated ? loginGeometry : appGeometry;
}

/**
 * Sets the minimum size, the size and centres the window, each step after the one before; a
 * maximized window stays so (the shell keeps the size for its restore, and it is not centred).
 * The first failure ends the run silently (outside the shell: at once). Runs are neither
 * cancelled nor queued.
 */
export async function applyGeometry(win: ShellWindow | null, set: GeometrySet): Promise<void> {
  try {
    if (!win) throw new Error("not in the shell");
    await win.setMinSize(set.minWidth, set.minHeight);
    await win.setSize(set.width, set.height);
    await win.center();
  } catch {
    // the steps before stay applied
  }
}

export function WindowGeometry() {
  const { pathname } = useLocation();
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  useEffect(() => {
    void applyGeometry(getCurrentWindow(), geometryFor(pathname, isAuthenticated));
  }, [pathname, isAuthenticated]);
  return null;
}
