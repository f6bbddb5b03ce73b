import { defineConfig } from "vitest/config";

// Page benchmarks in headless Chromium (bench/ui_poll_cost.sh); not part of
// the test run. They print figures and check budgets.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.bench.ts"],
    fileParallelism: false,
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
