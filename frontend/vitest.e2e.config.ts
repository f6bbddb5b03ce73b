import { defineConfig } from "vitest/config";

// End-to-end tests: the real program in headless mode, the page in headless
// Chromium. One at a time; each starts its own program. A poll waits up to
// 10 s (Vitest's default is 1 s): on a loaded machine the program and the
// browser may take longer than that to get where the test waits for them.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    expect: { poll: { timeout: 10_000 } },
  },
});
