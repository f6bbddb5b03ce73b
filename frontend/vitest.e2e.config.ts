import { defineConfig } from "vitest/config";

// End-to-end tests: the real program in headless mode, the page in headless
// Chromium. One at a time; each starts its own program.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
