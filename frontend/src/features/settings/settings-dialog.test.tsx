import { screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { advance, renderInPage } from "@/testing/dialog-harness";
import { user } from "@/testing/timers";
import type { State } from "@/lib/records";
import { installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { SettingsDialog } from "./settings-dialog";

// jsdom is slow on a shared machine; the tests themselves run on fake time.
vi.setConfig({ testTimeout: 30_000 });

function Page({ snapshot, busy }: { snapshot: State; busy: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" aria-label="配置与迁移" onClick={() => setOpen(true)} />
      <SettingsDialog open={open} onClose={() => setOpen(false)} locked={busy || snapshot.running} />
    </>
  );
}

beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: false }));

async function openSettings(u: ReturnType<typeof user>) {
  renderInPage((snapshot, busy) => <Page snapshot={snapshot} busy={busy} />);
  await advance(0);
  await u.click(screen.getByRole("button", { name: "配置与迁移" }));
  return screen.getByRole("dialog", { name: "配置与迁移" });
}

describe("the settings dialog", () => {
  it.each([
    [3, "已导入 3 项监控"],
    [0, "已导入 0 项监控"],
  ])("imports and reports %i targets", async (n, text) => {
    const calls = installFakeDesktop({ GetState: () => makeState(), ImportLegacy: () => n });
    const u = user();
    const dialog = await openSettings(u);
    expect(dialog).toHaveTextContent("从 1.x 迁移");
    expect(dialog).toHaveTextContent("选择旧应用中的 user_settings.json，导入门店、产品和 Bark 配置。");
    await u.click(screen.getByRole("button", { name: "导入旧版配置" }));
    await advance(0);
    expect(calls).toHaveBeenCalledWith("ImportLegacy", []);
    expect(screen.getByRole("status")).toHaveTextContent(text);
    // A successful action fetches a fresh snapshot.
    expect(calls.mock.calls.filter(([name]) => name === "GetState").length).toBeGreaterThanOrEqual(2);
  });

  it("shows the back end's error and stays open", async () => {
    installFakeDesktop({
      GetState: () => makeState(),
      ImportLegacy: () => Promise.reject(new Error("无头模式没有文件选择窗口")),
    });
    const u = user();
    await openSettings(u);
    await u.click(screen.getByRole("button", { name: "导入旧版配置" }));
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("无头模式没有文件选择窗口");
    expect(screen.getByRole("dialog", { name: "配置与迁移" })).toBeInTheDocument();
  });

  it("disables the import while monitoring runs", async () => {
    installFakeDesktop({ GetState: () => makeState({ running: true }) });
    const u = user();
    await openSettings(u);
    await advance(0);
    expect(screen.getByRole("button", { name: "导入旧版配置" })).toBeDisabled();
  });

  it("ignores Escape and closes on the overlay or its close button", async () => {
    installFakeDesktop({ GetState: () => makeState() });
    const u = user();
    const dialog = await openSettings(u);
    await u.keyboard("{Escape}");
    expect(screen.getByRole("dialog", { name: "配置与迁移" })).toBeInTheDocument();
    await u.click(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
    await u.click(screen.getByRole("button", { name: "配置与迁移" }));
    await u.click(screen.getByRole("button", { name: "关闭设置" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
