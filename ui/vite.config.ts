import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Two pages (window `main` and window `live-overlay`); the page framework and the shell bridge
// client go into one shared chunk, "window", loaded by both. The URL opener of the about box and
// the sign-in page is a chunk of its own, "index", loaded on first use.
const shared = /[\\/](node_modules|src[\\/]bridge)[\\/]/;
const opener = /[\\/]src[\\/]about[\\/]opener[\\/]/;

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Served from the embedded table: no module-preload polyfill, nothing inlined as data URLs.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        overlay: resolve(import.meta.dirname, "overlay.html"),
      },
      output: {
        codeSplitting: {
          groups: [
            { name: "window", test: shared, priority: 2 },
            { name: "index", test: opener, priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/testing/actEnvironment.ts"],
    // Failure-only bounds, as long as the rest of the suite waits: a busy machine is no failure.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
