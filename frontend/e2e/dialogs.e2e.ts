// The dialogs in the real program (headless mode) through roles and
// accessible names: the stock alert against a fake store with stock, the
// observation report and statistics against a loopback statistics service,
// the reminder, guide and settings dialogs. Screenshots go to artifacts/.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";

import AxeBuilder from "@axe-core/playwright";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { FakeStatistics, heavyDocument, seededDocument } from "./dialogs-stats";
import { type OutsideWorld, startOutsideWorld } from "./fake-services";

const ARTIFACTS = resolve(import.meta.dirname, "../../artifacts/dialogs");

async function noSeriousViolations(page: Page, selector: string) {
  const result = await new AxeBuilder({ page }).include(selector).analyze();
  const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  expect(bad.map((v) => `${v.id}: ${v.nodes.map((x) => x.target.join(" ")).join(", ")}`)).toEqual([]);
}

async function shoot(page: Page, name: string) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: `${ARTIFACTS}/${name}.png` });
}

async function closeToasts(page: Page) {
  const close = page.getByRole("button", { name: "关闭提示" });
  if (await close.count()) await close.click();
}

async function choose(page: Page, caption: string, label: string) {
  await page.getByRole("combobox", { name: caption }).selectOption({ label });
}

// Opens the settings dialog and asks for the 1.x import, which headless mode
// answers with an error toast.
async function importFromSettings(page: Page): Promise<{ settings: Locator; toast: Locator }> {
  await page.getByRole("button", { name: "配置与迁移" }).click();
  const settings = page.getByRole("dialog", { name: "配置与迁移" });
  await settings.waitFor();
  await settings.getByRole("button", { name: "导入旧版配置" }).click();
  const toast = page.getByRole("alert");
  await toast.waitFor();
  return { settings, toast };
}

async function isFocused(locator: Locator): Promise<boolean> {
  return locator.evaluate((el) => el === document.activeElement);
}

describe("the dialogs", () => {
  let world: OutsideWorld;
  let stats: FakeStatistics;
  let app: HeadlessApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    world = await startOutsideWorld();
    // The store is asked by its postal code.
    world.store.locate("R761", "518001");
    stats = await FakeStatistics.start();
    stats.document = seededDocument();
    app = await startHeadless({ ...world.env, TINGCHAO_STATS_BASE: stats.base });
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1180, height: 800 } })).newPage();
    // Every chime the page plays, by the time its first tone was made.
    await page.addInitScript(() => {
      const w = window as unknown as { chimeTimes: number[] };
      w.chimeTimes = [];
      const make = AudioContext.prototype.createOscillator;
      let tones = 0;
      AudioContext.prototype.createOscillator = function (this: AudioContext) {
        if (tones++ % 3 === 0) w.chimeTimes.push(performance.now());
        return make.call(this);
      };
    });
    await page.goto(app.url);
    await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 30_000 });
    await closeToasts(page);
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
    await world?.stop();
    await stats?.stop().catch(() => undefined);
  });

  it("rings for an in-stock find, reports it once, and stays paused after dismissing", async () => {
    await choose(page, "型号", "iPhone 16");
    await choose(page, "容量", "128GB");
    await choose(page, "颜色", "黑色");
    await choose(page, "省份 / 州", "广东");
    await choose(page, "城市", "深圳");
    await choose(page, "零售店", "深圳-深圳万象城");
    await page.getByRole("button", { name: "添加到监控列表" }).click();
    await page.getByRole("status").filter({ hasText: "已添加 1 项监控" }).waitFor();
    world.store.setStock("R761", "MYEV3CH/A", "available");
    await page.getByRole("button", { name: "开始监控" }).click();

    const alert = page.getByRole("alertdialog", { name: "有货提醒" });
    await alert.waitFor({ timeout: 30_000 }).catch(async (error: unknown) => {
      await shoot(page, "alert-missing");
      throw error;
    });
    await alert.getByRole("heading", { name: "深圳-深圳万象城" }).waitFor();
    expect(await alert.getAttribute("aria-modal")).toBe("true");
    await expect.poll(() => stats.events.length, { timeout: 10_000 }).toBe(1);
    expect(stats.events[0]).toMatchObject({ area: "cn", store_number: "R761", sku: "MYEV3CH/A", model: "iPhone 16" });

    // Escape and a click beside the card change nothing.
    await page.keyboard.press("Escape");
    await page.mouse.click(8, 400);
    await page.waitForTimeout(11_000);
    expect(await alert.isVisible()).toBe(true);
    // The page behind is inert.
    expect(await page.getByRole("button", { name: "使用说明" }).count()).toBe(0);
    // Many polls of the same alert, still one report.
    expect(stats.events).toHaveLength(1);

    const chimes = await page.evaluate(() => (window as unknown as { chimeTimes: number[] }).chimeTimes);
    expect(chimes.length).toBeGreaterThanOrEqual(3);
    const drift = Math.max(...chimes.map((t, n) => Math.abs(t - chimes[0]! - n * 5000)));
    console.log(`chime in the page: ${chimes.length} rings, largest drift ${drift.toFixed(1)} ms`);
    expect(drift).toBeLessThan(50);

    await noSeriousViolations(page, '[role="alertdialog"]');
    await shoot(page, "alert");

    await alert.getByRole("button", { name: "关闭提醒并停止响铃" }).click();
    await alert.waitFor({ state: "detached" });
    const rang = (await page.evaluate(() => (window as unknown as { chimeTimes: number[] }).chimeTimes)).length;
    await page.waitForTimeout(6_000);
    expect(await page.evaluate(() => (window as unknown as { chimeTimes: number[] }).chimeTimes.length)).toBe(rang);
    // Monitoring stays paused.
    await page.getByRole("button", { name: "开始监控" }).waitFor();
    expect(stats.events).toHaveLength(1);
  }, 90_000);

  it("saves and clears a Bark address in the reminder dialog", async () => {
    const opener = page.getByRole("button", { name: "到货提醒配置" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "到货提醒" });
    await dialog.waitFor();
    expect(await isFocused(dialog.getByRole("button", { name: "关闭提醒配置" }))).toBe(true);
    await dialog.getByText("未配置", { exact: true }).waitFor();
    const input = dialog.getByRole("textbox", { name: "Bark 推送地址" }).or(dialog.getByLabel("Bark 推送地址"));
    await input.fill(" https://127.0.0.1:9/e2e-key ");
    await dialog.getByRole("button", { name: "保存" }).click();
    await page.getByRole("status").filter({ hasText: "推送地址已保存" }).waitFor();
    await dialog.getByText("已配置", { exact: true }).waitFor();
    expect(await input.inputValue()).toBe("");
    await noSeriousViolations(page, '[role="dialog"]');
    await shoot(page, "reminder");

    await dialog.getByRole("button", { name: "停用" }).click();
    await dialog.getByText("未配置", { exact: true }).waitFor();
    expect(await dialog.getByRole("button", { name: "停用" }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("keeps the guide's focus among its buttons and returns it on closing", async () => {
    const opener = page.getByRole("button", { name: "使用说明" });
    await opener.focus();
    await page.keyboard.press("Enter");
    const guide = page.getByRole("dialog", { name: "使用说明" });
    await guide.waitFor();
    const close = guide.getByRole("button", { name: "关闭使用说明" });
    const article = guide.getByRole("button", { name: "查看墨川公众号原文" });
    expect(await isFocused(close)).toBe(true);
    await page.keyboard.press("Shift+Tab");
    expect(await isFocused(article)).toBe(true);
    await page.keyboard.press("Tab");
    expect(await isFocused(close)).toBe(true);
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      expect(await guide.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    }
    await noSeriousViolations(page, '[role="dialog"]');
    await shoot(page, "guide");
    await page.keyboard.press("Escape");
    await guide.waitFor({ state: "detached" });
    expect(await isFocused(opener)).toBe(true);
  });

  it("shows the back end's error for the 1.x import in headless mode", async () => {
    const { settings, toast } = await importFromSettings(page);
    expect((await toast.textContent())?.length).toBeGreaterThan(0);
    await page.keyboard.press("Escape");
    expect(await settings.isVisible()).toBe(true);
    await noSeriousViolations(page, '[role="dialog"]');
    await shoot(page, "settings");
    await settings.getByRole("button", { name: "关闭设置" }).click();
    await settings.waitFor({ state: "detached" });
    await closeToasts(page);
  });

  it("keeps a toast off an open dialog, in a tall window and a short one", async () => {
    try {
      for (const height of [800, 560]) {
        await page.setViewportSize({ width: 1180, height });
        const { settings, toast } = await importFromSettings(page);
        const strip = await toast.boundingBox();
        const card = await settings.boundingBox();
        if (!strip || !card) throw new Error("no toast or no card on screen");
        // The whole card lies below the strip, and the card still fits the window.
        expect(strip.y + strip.height, `window ${height} px high`).toBeLessThanOrEqual(card.y);
        expect(card.y + card.height).toBeLessThanOrEqual(height);
        await shoot(page, `toast-over-settings-${height}`);
        // Clicks reach the dialog's close button (Playwright refuses a covered target).
        await settings.getByRole("button", { name: "关闭设置" }).click({ timeout: 2_000 });
        await settings.waitFor({ state: "detached" });
        // The toast is still there and still announced.
        expect(await page.getByRole("alert").textContent()).toContain("无界面模式不支持文件对话框");
        await closeToasts(page);
      }
    } finally {
      await page.setViewportSize({ width: 1180, height: 800 });
    }
  });

  it("keeps an hour's long preview inside the card, and lets the pointer scroll it", async () => {
    stats.document = heavyDocument(30, 20);
    try {
      await page.getByRole("button", { name: "库存统计" }).click();
      const dialog = page.getByRole("dialog", { name: "库存统计" });
      await dialog.getByText("条有货检测记录").waitFor();
      // The preview's visible box: inside the card and at most 230 px high.
      const inside = () =>
        page.getByRole("tooltip").evaluate((tip) => {
          const card = tip.closest('[role="dialog"]')!.getBoundingClientRect();
          const box = tip.firstElementChild!.getBoundingClientRect();
          return box.top >= card.top && box.bottom <= card.bottom && box.height <= 230;
        });
      await dialog.getByRole("button", { name: /^10 点至 11 点：/ }).hover();
      const tip = page.getByRole("tooltip");
      await tip.getByText(/^10:00–11:00 · /).waitFor();
      expect(await inside()).toBe(true);

      // From the column up onto the preview, and down its list with the wheel.
      const box = (await tip.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height - 2, { steps: 8 });
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
      await page.mouse.wheel(0, 2000);
      const last = tip.getByText("· 20 条");
      await expect
        .poll(() =>
          last.evaluate((el) => {
            const own = el.getBoundingClientRect();
            const scroller = el.closest('[role="tooltip"]')!.firstElementChild!.getBoundingClientRect();
            return own.bottom <= scroller.bottom + 1;
          }),
        )
        .toBe(true);

      // With the card scrolled down the chart's top is near the card's: the
      // preview opens below the chart and stays inside the card as well.
      await dialog.evaluate((card) => card.scrollBy(0, 150));
      await dialog.getByRole("button", { name: /^3 点至 4 点：/ }).hover();
      await tip.getByText(/^03:00–04:00 · /).waitFor();
      expect(await inside()).toBe(true);

      await dialog.getByRole("button", { name: "关闭库存统计" }).click();
      await dialog.waitFor({ state: "detached" });
    } finally {
      stats.document = seededDocument();
    }
  });

  it("shows the statistics, filters by a city and back, and a failure when the service is down", async () => {
    const before = stats.queries.length;
    await page.getByRole("button", { name: "库存统计" }).click();
    const dialog = page.getByRole("dialog", { name: "库存统计" });
    await dialog.getByText("条有货检测记录").waitFor();
    expect(stats.queries.length).toBe(before + 1);
    const query = stats.queries.at(-1)!;
    expect(query.params.get("date")).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    expect([...query.params.keys()]).toEqual(["date"]);
    expect(await dialog.textContent()).toContain("9条有货检测记录");
    expect(await dialog.textContent()).toContain("9 点记录最多");
    const ranking = dialog.getByRole("listitem").getByRole("button");
    expect((await ranking.allTextContents()).map((t) => t.slice(0, 4))).toEqual(["01深圳", "02香港"]);
    await dialog.getByRole("button", { name: "9 点至 10 点：4 条，查看预览" }).hover();
    await page.getByRole("tooltip").getByText("09:00–10:00 · 4 条").waitFor();
    await noSeriousViolations(page, '[role="dialog"]');
    await shoot(page, "statistics");

    await ranking.first().click();
    const chip = dialog.getByRole("button", { name: "深圳 ×" });
    await chip.waitFor();
    await expect.poll(() => stats.queries.at(-1)?.params.get("city")).toBe("深圳");
    await chip.click();
    await chip.waitFor({ state: "detached" });
    await expect.poll(() => stats.queries.at(-1)?.params.get("city")).toBe(null);

    await stats.stop();
    await dialog.getByRole("button", { name: "刷新" }).click();
    await dialog.getByRole("alert").filter({ hasText: "统计暂时无法连接，请稍后刷新" }).waitFor({ timeout: 20_000 });
    await shoot(page, "statistics-failure");
    await dialog.getByRole("button", { name: "关闭库存统计" }).click();
    await dialog.waitFor({ state: "detached" });
  });
});
