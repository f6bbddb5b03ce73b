// The statistics switch in the real program (headless mode): switched off in
// the settings dialog, an in-stock find the user sees sends nothing to the
// statistics service.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";

import AxeBuilder from "@axe-core/playwright";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { type OutsideWorld, startOutsideWorld } from "./fake-services";

const ARTIFACTS = resolve(import.meta.dirname, "../../artifacts");

describe("sharing statistics switched off", () => {
  let world: OutsideWorld;
  let app: HeadlessApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    world = await startOutsideWorld();
    world.store.locate("R761", "518001");
    app = await startHeadless(world.env);
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1180, height: 800 } })).newPage();
    await page.goto(app.url);
    await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 30_000 });
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
    await world?.stop();
  });

  it("sends no observation for a find the user sees", async () => {
    await page.getByRole("button", { name: "配置与迁移" }).click();
    const settings = page.getByRole("dialog", { name: "配置与迁移" });
    const share = settings.getByRole("switch", { name: "匿名分享到货统计（门店、型号和时间，不含个人信息）" });
    await expect.poll(() => share.isEnabled(), { timeout: 10_000 }).toBe(true);
    await share.click();
    await expect.poll(() => share.isChecked()).toBe(false);
    const axe = await new AxeBuilder({ page }).include('[role="dialog"]').analyze();
    expect(axe.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => v.id)).toEqual(
      [],
    );
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: resolve(ARTIFACTS, "settings-switches-chromium.png") });
    await settings.getByRole("button", { name: "关闭设置" }).click();

    const choose = (caption: string, label: string) =>
      page.getByRole("combobox", { name: caption }).selectOption({ label });
    await choose("型号", "iPhone 16");
    await choose("容量", "128GB");
    await choose("颜色", "黑色");
    await choose("省份 / 州", "广东");
    await choose("城市", "深圳");
    await choose("零售店", "深圳-深圳万象城");
    await page.getByRole("button", { name: "添加到监控列表" }).click();
    world.store.setStock("R761", "MYEV3CH/A", "available");
    await page.getByRole("button", { name: "开始监控" }).click();

    const alert = page.getByRole("alertdialog", { name: "有货提醒" });
    await alert.waitFor({ timeout: 30_000 });
    // A report would leave at once; give it time to.
    await page.waitForTimeout(3_000);
    expect(world.services.requests.filter((r) => r.path === "/api/iphone-stock/events")).toEqual([]);
    await alert.getByRole("button", { name: "关闭提醒并停止响铃" }).click();
  }, 90_000);
});
