import { availableParallelism } from "node:os";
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
    // Each test file gets a worker of its own, and Vitest fails a file whose worker has not started
    // within a fixed 60 s; at most half the cores, so that on a busy machine the starts do not
    // crowd each other out (ctest passes the count it reserves for the run, tests/ui/CMakeLists.txt).
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    // Failure-only bounds, as long as the rest of the suite waits: a busy machine is no failure.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
