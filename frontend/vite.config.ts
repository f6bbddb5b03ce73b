import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";

import react from "@vitejs/plugin-react";
import QRCode from "qrcode";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

import { STATUS_TEXTS } from "./src/features/monitor/lib/status";
import { DRAWN_QR_MODULE, QR_FORM } from "./src/features/shop/qr-form";
import { AREA_NAMES } from "./src/lib/area-names";
import { METHOD_NAMES } from "./src/lib/method-names";

// Writes the page's list of bound method names, the status texts it knows
// and its copy of the area names beside the build, for the application's test
// that compares them with its own method table, status set and area table.
function bridgeMethods(): Plugin {
  return {
    name: "bridge-methods",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "bridge-methods.json", source: JSON.stringify(METHOD_NAMES) + "\n" });
      this.emitFile({ type: "asset", fileName: "status-texts.json", source: JSON.stringify(STATUS_TEXTS) + "\n" });
      this.emitFile({ type: "asset", fileName: "area-names.json", source: JSON.stringify(AREA_NAMES) + "\n" });
    },
  };
}

// Draws the QR code of every shop item while the page is built, from the
// same item list the page and the application compile in and in the page's
// own form, so that the purchase dialog looks its picture up instead of
// encoding it when clicked. An item whose link cannot be encoded is left out:
// the page then encodes it itself, and shows its failure text.
function shopQrCodes(): Plugin {
  const resolved = "\0" + DRAWN_QR_MODULE;
  const list = fileURLToPath(new URL("../data/shop.json", import.meta.url));
  return {
    name: "shop-qr-codes",
    resolveId: (source) => (source === DRAWN_QR_MODULE ? resolved : undefined),
    async load(id) {
      if (id !== resolved) return undefined;
      this.addWatchFile(list);
      const items: unknown = JSON.parse(await readFile(list, "utf8"));
      const pictures = new Map<string, string>();
      for (const item of Array.isArray(items) ? items : []) {
        const url: unknown = (item as { url?: unknown } | null)?.url;
        if (typeof url !== "string" || pictures.has(url)) continue;
        try {
          pictures.set(url, await QRCode.toDataURL(url, { ...QR_FORM, type: "image/png" }));
        } catch (error) {
          this.warn(`no QR code drawn for ${url}: ${String(error)}`);
        }
      }
      return `export default ${JSON.stringify(Object.fromEntries(pictures))};\n`;
    },
  };
}

// The production build is compiled into the application and served from its
// own origin (a custom scheme in the window, loopback in headless mode).
export default defineConfig({
  plugins: [react(), bridgeMethods(), shopQrCodes()],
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
