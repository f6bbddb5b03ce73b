import { fileURLToPath } from "node:url";

import { defineConfig } from "vite";

// The bridge script alone, as one plain script that the application puts into
// the page before the page's own: not minified, so what runs in the page reads
// as its source does. Its exports are reached through the global name, which
// the application keeps inside a function of its own.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: "dist-bridge",
    emptyOutDir: true,
    minify: false,
    sourcemap: false,
    lib: {
      entry: fileURLToPath(new URL("./src/lib/bridge.ts", import.meta.url)),
      formats: ["iife"],
      name: "TingchaoBridge",
      fileName: () => "bridge.js",
    },
  },
});
