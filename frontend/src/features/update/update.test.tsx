import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ToastProvider, useShowToast } from "@/components/ui/toast";
import type { AppInfo, UpdateInfo } from "@/lib/records";
import { deferred, type FakeHandlers, installFakeDesktop } from "@/testing/fake-desktop";

import { UpdateButton, UpdateDialog, updateSizeMB, useUpdateControls } from "./index";
import { settle } from "@/testing/timers";

// The preferences these tests leave alone.
const OTHER_PREFS = { background: null, autostart: false, resumeOnLaunch: false, inhibitSleep: false };

const APP: AppInfo = { platform: "linux", version: "2.0.29", repository: "corvanto/tingchao", updateCheck: true };

function info(overrides: Partial<UpdateInfo> = {}): UpdateInfo {
  return {
    currentVersion: "2.0.29",
    latestVersion: "2.1.0",
    available: true,
    name: "v2.1.0",
    notes: "修复门店冷却\n新增澳大利亚门店",
    publishedAt: "2026-12-01T08:00:00Z",
    releaseURL: "https://github.com/corvanto/tingchao/releases/tag/v2.1.0",
    downloadSize: 5 * 1024 * 1024,
    canInstall: true,
    ...overrides,
  };
}

const LATEST = info({ latestVersion: "2.0.29", available: false, downloadSize: 0 });

function Page() {
  const controls = useUpdateControls(useShowToast());
  return (
    <>
      <main>
        <UpdateButton controls={controls} />
      </main>
      <UpdateDialog controls={controls} />
    </>
  );
}

function renderPage(handlers: FakeHandlers) {
  const calls = installFakeDesktop({ GetAppInfo: () => APP, ...handlers });
  render(
    <ToastProvider>
      <Page />
    </ToastProvider>,
  );
  return calls;
}

const names = (calls: ReturnType<typeof installFakeDesktop>) => calls.mock.calls.map(([name]) => name);

beforeEach(() => {
  vi.useFakeTimers();
  // Testing Library settles each user-event step on a zero-delay timer, which
  // it advances itself only when it recognises Jest's fake timers.
  vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("update size", () => {
  it.each([
    [300 * 1000, 1],
    [1, 1],
    [0, 1],
    [5 * 1024 * 1024, 5],
    [5 * 1024 * 1024 + 1, 6],
  ])("%d bytes show as %d MB", (bytes, mb) => {
    expect(updateSizeMB(bytes)).toBe(mb);
  });

  it("is shown in the dialog", async () => {
    renderPage({ CheckForUpdates: () => info({ downloadSize: 300 * 1000 }) });
    await settle();
    expect(screen.getByRole("dialog", { name: "发现 v2.1.0" })).toHaveTextContent("当前版本 v2.0.29，更新包约 1 MB。");
  });
});

describe("the update button", () => {
  it("reads 检查更新 while the version is unknown, then with it", async () => {
    const check = deferred<UpdateInfo>();
    const app = deferred<AppInfo>();
    renderPage({ GetAppInfo: () => app.promise, CheckForUpdates: () => check.promise });
    await settle();
    const button = screen.getByRole("button", { name: "正在检查更新…" });
    expect(button).toBeDisabled();

    check.resolve(LATEST);
    await settle();
    expect(screen.getByRole("button", { name: "检查更新" })).toBeEnabled();

    app.resolve(APP);
    await settle();
    expect(screen.getByRole("button", { name: "v2.0.29 · 检查更新" })).toBeEnabled();
  });

  it("keeps the empty version when the application info fails, silently", async () => {
    renderPage({ GetAppInfo: () => Promise.reject(new Error("x")), CheckForUpdates: () => LATEST });
    await settle();
    expect(screen.getByRole("button", { name: "检查更新" })).toBeEnabled();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("names the newer version and reopens the dialog without a new check", async () => {
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    const calls = renderPage({ CheckForUpdates: () => info() });
    await settle();
    await user.click(screen.getByRole("button", { name: "稍后更新" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    await user.click(screen.getByRole("button", { name: "v2.1.0 可更新" }));
    expect(screen.getByRole("dialog", { name: "发现 v2.1.0" })).toBeInTheDocument();
    expect(names(calls).filter((n) => n === "CheckForUpdates")).toHaveLength(1);
  });
});

describe("update checks", () => {
  it("run quietly at start: no news and failures show nothing", async () => {
    for (const answer of [() => LATEST, () => Promise.reject(new Error("检查 GitHub 更新失败：HTTP 403"))]) {
      const calls = renderPage({ CheckForUpdates: answer });
      await settle();
      expect(names(calls)).toEqual(["GetAppInfo", "GetPreferences", "CheckForUpdates"]);
      expect(screen.queryByRole("status")).toBeNull();
      expect(screen.queryByRole("alert")).toBeNull();
      expect(screen.queryByRole("dialog")).toBeNull();
      cleanup();
    }
  });

  it("open the dialog at once when the quiet check finds an update, with the focus on the dialog", async () => {
    renderPage({ CheckForUpdates: () => info() });
    await settle();
    const dialog = screen.getByRole("dialog", { name: "发现 v2.1.0" });
    expect(within(dialog).getByRole("heading", { name: "发现 v2.1.0" })).toBeInTheDocument();
    expect(dialog).toHaveFocus();
  });

  it("speak up when started from the button", async () => {
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    let answer: () => Promise<UpdateInfo> = async () => LATEST;
    renderPage({ CheckForUpdates: () => answer() });
    await settle();

    await user.click(screen.getByRole("button", { name: "v2.0.29 · 检查更新" }));
    await settle();
    expect(screen.getByRole("status")).toHaveTextContent("当前 v2.0.29 已是最新版本");

    answer = () => Promise.reject(new Error("检查 GitHub 更新失败：HTTP 404"));
    await user.click(screen.getByRole("button", { name: "v2.0.29 · 检查更新" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("检查 GitHub 更新失败：HTTP 404");

    answer = async () => info({ latestVersion: "2.2.0", name: "v2.2.0" });
    await user.click(screen.getByRole("button", { name: "v2.0.29 · 检查更新" }));
    await settle();
    expect(screen.getByRole("dialog", { name: "发现 v2.2.0" })).toBeInTheDocument();
  });

  it("never overlap: a click while one runs starts nothing", async () => {
    const check = deferred<UpdateInfo>();
    const calls = renderPage({ CheckForUpdates: () => check.promise });
    await settle();
    const button = screen.getByRole("button", { name: "正在检查更新…" });
    button.click();
    button.click();
    check.resolve(LATEST);
    await settle();
    expect(names(calls).filter((n) => n === "CheckForUpdates")).toHaveLength(1);
  });
});

describe("the update dialog", () => {
  it("keeps the notes' line breaks and falls back to the release name", async () => {
    renderPage({ CheckForUpdates: () => info() });
    await settle();
    expect(screen.getByRole("region", { name: "更新说明" }).textContent).toBe("修复门店冷却\n新增澳大利亚门店");
    cleanup();

    renderPage({ CheckForUpdates: () => info({ notes: "", name: "听潮 2.1 正式版" }) });
    await settle();
    expect(screen.getByRole("region", { name: "更新说明" })).toHaveTextContent("听潮 2.1 正式版");
  });

  it("ignores Escape and closes on a click outside the card", async () => {
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    renderPage({ CheckForUpdates: () => info() });
    await settle();
    await user.keyboard("{Escape}");
    const dialog = screen.getByRole("dialog", { name: "发现 v2.1.0" });
    await user.click(dialog);
    expect(dialog).toBeInTheDocument();
    await user.click(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("is inert while installing and usable again after a failure", async () => {
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    const install = deferred<null>();
    const calls = renderPage({ CheckForUpdates: () => info(), InstallUpdate: () => install.promise });
    await settle();
    const dialog = screen.getByRole("dialog", { name: "发现 v2.1.0" });

    await user.click(within(dialog).getByRole("button", { name: "下载、安装并重启" }));
    expect(within(dialog).getByRole("button", { name: "正在下载、校验并安装…" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "稍后更新" })).toBeDisabled();
    await user.click(dialog.parentElement!);
    await user.keyboard("{Escape}");
    expect(dialog).toBeInTheDocument();

    const message = "当前系统不支持自动安装更新（缺少 /usr/bin/ditto），请打开下载页面手动下载并安装新版本";
    install.reject(new Error(message));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent(message);
    expect(within(dialog).getByRole("button", { name: "下载、安装并重启" })).toBeEnabled();
    expect(within(dialog).getByRole("button", { name: "稍后更新" })).toBeEnabled();
    // Not run through the action runner: no snapshot is fetched afterwards.
    expect(names(calls)).toEqual(["GetAppInfo", "GetPreferences", "CheckForUpdates", "InstallUpdate"]);
  });

  it("opens the download page for a manual install", async () => {
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    const calls = renderPage({ CheckForUpdates: () => info(), OpenDownloads: () => null });
    await settle();
    await user.click(screen.getByRole("button", { name: "无法自动安装？打开下载页面手动安装" }));
    expect(names(calls)).toContain("OpenDownloads");
    expect(screen.getByRole("dialog", { name: "发现 v2.1.0" })).toBeInTheDocument();
  });
});

describe("texts per system", () => {
  const smallPrint = (dialog: HTMLElement) => dialog.querySelector(".update-small-print")?.textContent ?? "";

  it.each([
    ["linux", true, "下载、安装并重启", /apt 安装 \.deb 软件包；系统会请求管理员密码/],
    ["linux", false, "打开下载页面", /不是从 tingchao 软件包安装的.*请下载新版 \.deb 软件包安装，或从源代码重新构建/],
    ["darwin", true, "下载、安装并重启", /Bundle ID、版本号和应用签名；需要写入“应用程序”时，macOS 会请求管理员授权/],
  ])("on %s, installable %s, the main button is %s", async (platform, canInstall, button, print) => {
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    const calls = renderPage({
      GetAppInfo: () => ({ ...APP, platform }),
      CheckForUpdates: () => info({ canInstall }),
      OpenDownloads: () => null,
    });
    await settle();
    const dialog = screen.getByRole("dialog", { name: "发现 v2.1.0" });
    expect(smallPrint(dialog)).toMatch(print);
    if (platform === "linux") expect(dialog.textContent).not.toMatch(/macOS|Bundle|应用程序|签名/);
    await user.click(within(dialog).getByRole("button", { name: button }));
    expect(names(calls)).toContain(canInstall ? "InstallUpdate" : "OpenDownloads");
    if (!canInstall) {
      expect(within(dialog).queryByRole("button", { name: "下载、安装并重启" })).toBeNull();
      expect(names(calls)).not.toContain("InstallUpdate");
    }
  });

  it("shows no update controls in a build without the release check", async () => {
    renderPage({
      GetAppInfo: () => ({ ...APP, updateCheck: false }),
      CheckForUpdates: () => Promise.reject(new Error("更新组件不可用")),
    });
    await settle();
    expect(screen.queryByRole("button", { name: /检查更新|可更新/ })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the user's say", () => {
  it("稍后更新 puts the version off: the quiet check at start opens only a newer one", async () => {
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    const calls = renderPage({
      GetPreferences: () => ({ checkUpdates: true, shareStatistics: true, skippedVersion: "", ...OTHER_PREFS }),
      CheckForUpdates: () => info(),
      SetPreference: () => ({ checkUpdates: true, shareStatistics: true, skippedVersion: "2.1.0", ...OTHER_PREFS }),
    });
    await settle();
    await user.click(screen.getByRole("button", { name: "稍后更新" }));
    expect(callsOfName(calls, "SetPreference")).toEqual([["skippedVersion", "2.1.0"]]);
    // Opening it again from the title strip and putting it off once more records nothing new.
    await user.click(screen.getByRole("button", { name: "v2.1.0 可更新" }));
    await user.click(screen.getByRole("button", { name: "稍后更新" }));
    expect(callsOfName(calls, "SetPreference")).toHaveLength(1);
    cleanup();

    // The next start, same release: no dialog, the button still offers it.
    for (const [latest, opens] of [
      ["2.1.0", false],
      ["2.0.30", false],
      ["2.1.1", true],
    ] as const) {
      renderPage({
        GetPreferences: () => ({ checkUpdates: true, shareStatistics: true, skippedVersion: "2.1.0", ...OTHER_PREFS }),
        CheckForUpdates: () => info({ latestVersion: latest }),
      });
      await settle();
      expect(screen.queryByRole("dialog") !== null).toBe(opens);
      await user.click(screen.getByRole("button", { name: `v${latest} 可更新` }));
      expect(screen.getByRole("dialog", { name: `发现 v${latest}` })).toBeInTheDocument();
      cleanup();
    }
  });

  it("with the start check off asks nothing at start; the button still checks", async () => {
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    const calls = renderPage({
      GetPreferences: () => ({ checkUpdates: false, shareStatistics: true, skippedVersion: "", ...OTHER_PREFS }),
      CheckForUpdates: () => LATEST,
    });
    await settle();
    expect(names(calls)).toEqual(["GetAppInfo", "GetPreferences"]);
    await user.click(screen.getByRole("button", { name: "v2.0.29 · 检查更新" }));
    await settle();
    expect(names(calls)).toContain("CheckForUpdates");
  });
});

function callsOfName(calls: ReturnType<typeof installFakeDesktop>, method: string) {
  return calls.mock.calls.filter(([name]) => name === method).map(([, args]) => args);
}
