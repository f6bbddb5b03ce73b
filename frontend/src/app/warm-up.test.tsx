// The statistics dialog's content drawn once out of sight after start-up, in
// a file of its own: the dialogs' scripts arrive once per page.
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, it, vi } from "vitest";

import { installFakeDesktop, makeCatalog, makeState } from "@/testing/fake-desktop";

import { App } from "./app";
import { PRELOAD_DELAY_MS } from "./deferred";

(globalThis as { jest?: unknown }).jest = { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) };

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

it("draws the statistics content once out of sight, beyond reach of keyboard and assistive technology", async () => {
  vi.useFakeTimers();
  installFakeDesktop({
    GetState: () => makeState(),
    GetCatalog: () => makeCatalog(),
    RefreshCatalog: () => makeCatalog(),
    GetStockStatistics: () => new Promise(() => undefined),
  });
  render(<App />);
  await advance(0);
  expect(screen.queryByText("城市排行")).toBeNull();
  await advance(PRELOAD_DELAY_MS + 2_000);
  await vi.dynamicImportSettled();
  await advance(0);
  const drawn = screen.getByText("城市排行").closest("[aria-hidden='true']");
  expect(drawn).not.toBeNull();
  expect(drawn?.closest("[inert]")).not.toBeNull();
  expect(screen.queryByRole("button", { name: "关闭库存统计" })).toBeNull();
  // Gone a frame later, for good; the dialog itself opens as usual.
  await advance(100);
  expect(screen.queryByText("城市排行")).toBeNull();
  await userEvent.setup({ delay: null }).click(screen.getByRole("button", { name: "库存统计" }));
  expect(within(screen.getByRole("dialog", { name: "库存统计" })).getByRole("status")).toHaveTextContent("正在载入统计…");
  await userEvent.setup({ delay: null }).click(screen.getByRole("button", { name: "关闭库存统计" }));
  await advance(1_000);
  expect(screen.queryByText("城市排行")).toBeNull();
});
