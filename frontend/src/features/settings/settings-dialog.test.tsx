import { screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { advance, renderInPage } from "@/testing/dialog-harness";
import { user } from "@/testing/timers";
import type { Preferences, State } from "@/lib/records";
import { installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { SettingsDialog } from "./settings-dialog";

// jsdom is slow on a shared machine; the tests themselves run on fake time.
vi.setConfig({ testTimeout: 30_000 });

const PREFS = {
  checkUpdates: true,
  shareStatistics: true,
  skippedVersion: "",
  background: null,
  autostart: false,
  resumeOnLaunch: false,
  inhibitSleep: false,
};
const APP = { platform: "linux", version: "2.0.29", repository: "corvanto/tingchao", updateCheck: true };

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

  // The Bark address before the import, and the one the chosen file carries
  // ("" for none, which clears it); the toast never shows an address.
  it.each([
    [false, "https://api.day.app/legacy", 2, "已导入 2 项监控，已导入 Bark 推送地址"],
    [true, "https://api.day.app/legacy", 2, "已导入 2 项监控，Bark 推送地址已替换"],
    [true, "https://api.day.app/legacy", 0, "已导入 0 项监控，Bark 推送地址已替换"],
    [true, "", 1, "已导入 1 项监控，Bark 推送地址已清除"],
    [false, "", 3, "已导入 3 项监控"],
  ])("says what became of the Bark address (set before: %s, in the file: %j)", async (before, address, n, text) => {
    let state = makeState({ barkConfigured: before });
    installFakeDesktop({
      GetState: () => state,
      ImportLegacy: () => {
        state = { ...state, barkConfigured: address !== "" };
        return n;
      },
    });
    const u = user();
    await openSettings(u);
    await u.click(screen.getByRole("button", { name: "导入旧版配置" }));
    await advance(0);
    const toast = screen.getByRole("status");
    expect(toast.querySelector(".toast-text")?.textContent ?? toast.textContent).toBe(text);
    expect(toast).not.toHaveTextContent("api.day.app");
  });

  it("says nothing when the file chooser is closed without a file", async () => {
    const calls = installFakeDesktop({
      GetState: () => makeState({ barkConfigured: true }),
      GetAppInfo: () => APP,
      GetPreferences: () => PREFS,
      ImportLegacy: () => null,
    });
    const u = user();
    await openSettings(u);
    await u.click(screen.getByRole("button", { name: "导入旧版配置" }));
    await advance(0);
    expect(calls).toHaveBeenCalledWith("ImportLegacy", []);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("dialog", { name: "配置与迁移" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "导入旧版配置" })).toBeEnabled();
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

/** A back end that keeps the preferences each SetPreference saves, starting from `initial`. */
function installSavingDesktop(initial: Preferences) {
  let saved: Preferences = initial;
  return installFakeDesktop({
    GetState: () => makeState(),
    GetAppInfo: () => APP,
    GetPreferences: () => saved,
    SetPreference: (name, value) => {
      saved = { ...saved, [name]: value };
      return saved;
    },
  });
}

describe("the switches over what is sent", () => {
  it("show the saved preferences, say what each sends and where, and save each change", async () => {
    const calls = installSavingDesktop({ ...PREFS, shareStatistics: false });
    const u = user();
    await openSettings(u);
    await advance(0);
    const updates = screen.getByRole("switch", { name: "启动时检查更新" });
    const share = screen.getByRole("switch", { name: "匿名分享到货统计（门店、型号和时间，不含个人信息）" });
    expect(updates).toBeChecked();
    expect(share).not.toBeChecked();
    expect(updates).toHaveAccessibleDescription(/GitHub（api\.github\.com）/);
    expect(share).toHaveAccessibleDescription(/门店、型号和发现时间发送到墨川的统计服务（stats\.tingchao\.app）/);

    await u.click(updates);
    await advance(0);
    await u.click(share);
    await advance(0);
    expect(calls.mock.calls.filter(([n]) => n === "SetPreference").map(([, a]) => a)).toEqual([
      ["checkUpdates", false],
      ["shareStatistics", true],
    ]);
    expect(updates).not.toBeChecked();
    expect(share).toBeChecked();
  });

  it("keep a switch as it was when saving fails", async () => {
    installFakeDesktop({
      GetState: () => makeState(),
      GetAppInfo: () => APP,
      GetPreferences: () => PREFS,
      SetPreference: () => Promise.reject(new Error("配置目录不可用")),
    });
    const u = user();
    await openSettings(u);
    await advance(0);
    const share = screen.getByRole("switch", { name: /匿名分享到货统计/ });
    await u.click(share);
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("配置目录不可用");
    expect(share).toBeChecked();
    expect(share).toBeEnabled();
  });

  it("turn the background, start-at-login, resume and stay-awake preferences on and off", async () => {
    const calls = installSavingDesktop({
      ...PREFS,
      background: false,
      autostart: false,
      resumeOnLaunch: true,
      inhibitSleep: false,
    });
    const u = user();
    await openSettings(u);
    await advance(0);
    const background = screen.getByRole("switch", { name: "关闭窗口后继续在后台监控" });
    const autostart = screen.getByRole("switch", { name: "登录后自动启动并在后台运行" });
    const resume = screen.getByRole("switch", { name: "启动后自动继续监控" });
    const awake = screen.getByRole("switch", { name: "监控时阻止系统休眠" });
    expect(background).not.toBeChecked();
    expect(autostart).not.toBeChecked();
    expect(resume).toBeChecked();
    expect(awake).not.toBeChecked();
    for (const s of [background, autostart, resume, awake, background]) {
      await u.click(s);
      await advance(0);
    }
    expect(calls.mock.calls.filter(([n]) => n === "SetPreference").map(([, a]) => a)).toEqual([
      ["background", true],
      ["autostart", true],
      ["resumeOnLaunch", false],
      ["inhibitSleep", true],
      // Off again: the close question is asked again.
      ["background", null],
    ]);
    expect(autostart).toBeChecked();
    expect(resume).not.toBeChecked();
    expect(awake).toBeChecked();
    expect(background).not.toBeChecked();
  });

  it("leave out the update switch in a build without the release check", async () => {
    installFakeDesktop({
      GetState: () => makeState(),
      GetAppInfo: () => ({ ...APP, updateCheck: false }),
      GetPreferences: () => PREFS,
    });
    const u = user();
    await openSettings(u);
    await advance(0);
    expect(screen.queryByRole("switch", { name: "启动时检查更新" })).toBeNull();
    expect(screen.getByRole("switch", { name: /匿名分享到货统计/ })).toBeInTheDocument();
  });
});
