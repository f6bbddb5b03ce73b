// Update controls against the headless program and a loopback release host:
// the dialog's texts on Linux for a copy built from source, 稍后更新 across
// restarts, and the start check switched off.
import { mkdirSync, rmSync } from "node:fs";
import { resolve } from "node:path";

import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, makeHome, startHeadless } from "./app-process";
import { FakeServices } from "./fake-services";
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

async function openPage(release: ReleaseOptions, home?: string): Promise<Page> {
  host = await startFakeReleaseHost(release);
  app = await startHeadless(host.env, { home });
  const page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
  await page.goto(app.url);
  return page;
}

describe("update controls", () => {
  it("open the dialog at start for a newer release, and offer the download page to a copy built from source", async () => {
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

    // The program under test is a build, not the package's: it cannot
    // install itself, and says so in this system's words.
    const text = await dialog.innerText();
    expect(text).not.toMatch(/macOS|Bundle|应用程序|签名/);
    expect(text).toContain("当前程序不是从 tingchao 软件包安装的，无法自动更新");
    expect(await dialog.getByRole("button", { name: "下载、安装并重启" }).count()).toBe(0);
    await dialog.getByRole("button", { name: "打开下载页面" }).click();
    await expect
      .poll(() => app!.opened(), { timeout: 10_000 })
      .toEqual(["https://github.com/corvanto/tingchao/releases/latest"]);
    expect(await dialog.isVisible()).toBe(true);

    await dialog.getByRole("button", { name: "稍后更新" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "v2.1.0 可更新" }).click();
    await dialog.waitFor();
  });

  it("put a version off with 稍后更新 across restarts, and open again for a newer one", async () => {
    const home = makeHome();
    try {
      let page = await openPage({ tag: "v2.1.0" }, home);
      let dialog = page.getByRole("dialog", { name: "发现 v2.1.0" });
      await dialog.waitFor({ timeout: 15_000 });
      await dialog.getByRole("button", { name: "稍后更新" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.close();
      expect(await app!.stop()).toBe(0);
      await host!.stop();

      // The same release: the button offers it, no dialog opens by itself.
      page = await openPage({ tag: "v2.1.0" }, home);
      const button = page.getByRole("button", { name: "v2.1.0 可更新" });
      await button.waitFor({ timeout: 15_000 });
      await refreshSettled(page);
      expect(await page.getByRole("dialog").count()).toBe(0);
      await button.click();
      await page.getByRole("dialog", { name: "发现 v2.1.0" }).waitFor();
      await page.close();
      expect(await app!.stop()).toBe(0);
      await host!.stop();

      // A newer one opens the dialog at start again.
      page = await openPage({ tag: "v2.2.0" }, home);
      dialog = page.getByRole("dialog", { name: "发现 v2.2.0" });
      await dialog.waitFor({ timeout: 15_000 });
    } finally {
      if (app) expect(await app.stop()).toBe(0);
      app = undefined;
      rmSync(home, { recursive: true, force: true });
    }
  });

  it("ask the release host nothing at start once the start check is off", async () => {
    const home = makeHome();
    const releases = await FakeServices.start();
    const env = { TINGCHAO_RELEASE_API: `${releases.base}/repos/corvanto/tingchao/releases/latest` };
    const releaseRequests = () => releases.requests.filter((r) => r.path.startsWith("/repos/")).length;
    try {
      app = await startHeadless(env, { home });
      let page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
      await page.goto(app.url);
      await expect.poll(releaseRequests, { timeout: 15_000 }).toBe(1);
      await page.getByRole("button", { name: "配置与迁移" }).click();
      const settings = page.getByRole("dialog", { name: "配置与迁移" });
      const toggle = settings.getByRole("switch", { name: "启动时检查更新" });
      await expect.poll(() => toggle.isEnabled(), { timeout: 10_000 }).toBe(true);
      expect(await toggle.isChecked()).toBe(true);
      await toggle.click();
      await expect.poll(() => toggle.isChecked()).toBe(false);
      await page.close();
      expect(await app.stop()).toBe(0);

      app = await startHeadless(env, { home });
      page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
      await page.goto(app.url);
      await page.getByRole("button", { name: "v2.0.29 · 检查更新" }).waitFor({ timeout: 15_000 });
      await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 30_000 });
      await page.waitForTimeout(1_000);
      expect(releaseRequests()).toBe(1);
      // Checking by hand still asks.
      await page.getByRole("button", { name: "v2.0.29 · 检查更新" }).click();
      await expect.poll(releaseRequests, { timeout: 10_000 }).toBe(2);
    } finally {
      if (app) expect(await app.stop()).toBe(0);
      app = undefined;
      await releases.stop();
      rmSync(home, { recursive: true, force: true });
    }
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
