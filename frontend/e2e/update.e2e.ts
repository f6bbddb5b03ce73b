// Update controls against the headless program and a loopback release host.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";

import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { type FakeReleaseHost, refreshSettled, type ReleaseOptions, startFakeReleaseHost } from "./fake-release-host";

const ARTIFACTS = resolve(import.meta.dirname, "../../artifacts");

let browser: Browser;
let host: FakeReleaseHost | undefined;
let app: HeadlessApp | undefined;

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  if (app) expect(await app.stop()).toBe(0);
  await host?.stop();
  app = undefined;
  host = undefined;
});

async function openPage(release: ReleaseOptions): Promise<Page> {
  host = await startFakeReleaseHost(release);
  app = await startHeadless(host.env);
  const page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  await page.goto(app.url);
  return page;
}

describe("update controls", () => {
  it("open the dialog at start for a newer release, and keep it usable when this system cannot install", async () => {
    const page = await openPage({
      tag: "v2.1.0",
      name: "墨川听潮 v2.1.0",
      notes: "修复门店冷却后不再重试的问题\n新增澳大利亚门店",
      packageSize: 5 * 1024 * 1024 + 1,
    });
    const dialog = page.getByRole("dialog", { name: "发现 v2.1.0" });
    await dialog.waitFor({ timeout: 15_000 });
    expect(await dialog.getByText("当前版本 v2.0.29，更新包约 6 MB。").count()).toBe(1);
    expect(await dialog.getByRole("region", { name: "更新说明" }).innerText()).toBe(
      "修复门店冷却后不再重试的问题\n新增澳大利亚门店",
    );
    await page.screenshot({ path: resolve(ARTIFACTS, "update-dialog-chromium.png") });
    await refreshSettled(page);

    await dialog.getByRole("button", { name: "下载、安装并重启" }).click();
    const toast = page.getByRole("alert").filter({ hasText: "当前系统不支持自动安装更新" });
    await toast.waitFor({ timeout: 10_000 });
    expect(await toast.innerText()).toMatch(/^当前系统不支持自动安装更新（缺少 .+），请打开下载页面手动下载并安装新版本$/);
    expect(await dialog.getByRole("button", { name: "下载、安装并重启" }).isEnabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "稍后更新" }).isEnabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "无法自动安装？打开下载页面手动安装" }).isEnabled()).toBe(true);
    await page.screenshot({ path: resolve(ARTIFACTS, "update-install-failed-chromium.png") });

    await dialog.getByRole("button", { name: "稍后更新" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "v2.1.0 可更新" }).click();
    await dialog.waitFor();
  });

  it("say so when the running version is the latest", async () => {
    const page = await openPage({ tag: "v2.0.29" });
    const button = page.getByRole("button", { name: "v2.0.29 · 检查更新" });
    await button.waitFor({ timeout: 15_000 });
    // Let the start-up catalog refresh (which fails against this host) finish
    // and clear its toast first, so the two toasts cannot replace each other.
    await refreshSettled(page);
    expect(await page.getByRole("dialog").count()).toBe(0);

    await button.click();
    await page.getByRole("status").filter({ hasText: "当前 v2.0.29 已是最新版本" }).waitFor({ timeout: 10_000 });
    expect(await page.getByRole("dialog").count()).toBe(0);
  });
});
