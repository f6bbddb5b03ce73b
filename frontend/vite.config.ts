import { fileURLToPath } from "node:url";

import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

import { METHOD_NAMES } from "./src/lib/method-names";

// Writes the page's list of bound method names beside the build, for the
// application's test that compares it with its own method table.
function bridgeMethods(): Plugin {
  return {
    name: "bridge-methods",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "bridge-methods.json", source: JSON.stringify(METHOD_NAMES) + "\n" });
    },
  };
}

// The production build is compiled into the application and served from its
// own origin (a custom scheme in the window, loopback in headless mode).
export default defineConfig({
  plugins: [react(), bridgeMethods()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  build: {
    outDir: "dist",
    // One script and one style sheet, as the page is specified.
    cssCodeSplit: false,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    restoreMocks: true,
    // The first render of the whole page pays for loading every module; on a
    // busy machine that alone can pass the default five seconds.
    testTimeout: 20_000,
  },
});
