// The main window read as a user reads it, at the window's first size and at
// its smallest: the countdown beside a long phase, the chosen product, a
// paused list, the log beside the table, the toast's place, the focus in
// dialogs, and axe's WCAG 2.2 AA rules (target size included) on every
// screen and dialog reached. The real program in headless mode against the
// store simulator on loopback; screenshots go to artifacts/page-review.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";

import AxeBuilder from "@axe-core/playwright";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { type FakeReleaseHost, refreshSettled, startFakeReleaseHost } from "./fake-release-host";
import { FakeServices } from "./fake-services";
import { STILL_STORE, type StoreSimulator, startSimulator } from "./sim-process";

const ARTIFACTS = resolve(import.meta.dirname, "../../artifacts/page-review");
const SIZES = [
  { width: 1180, height: 800 },
  { width: 960, height: 720 },
] as const;
const THROTTLED = { store: "R639", name: "广州-珠江新城" };
const FOUND = { store: "R761", name: "深圳-深圳万象城", part: "MYEV3CH/A" };

/** Serious and critical findings of axe with the WCAG 2.2 A and AA rules. */
async function axeFindings(page: Page): Promise<string[]> {
  const result = await new AxeBuilder({ page })
    .withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"])
    .analyze();
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

async function shot(page: Page, name: string) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const { width, height } = page.viewportSize() ?? { width: 0, height: 0 };
  await page.screenshot({ path: `${ARTIFACTS}/${name}-${width}x${height}.png` });
}

async function box(locator: Locator) {
  const b = await locator.boundingBox();
  if (!b) throw new Error("not on screen");
  return b;
}

async function choose(page: Page, caption: string, label: string) {
  await page.getByRole("combobox", { name: caption }).selectOption({ label });
}

async function closeToast(page: Page) {
  const close = page.getByRole("button", { name: "关闭提示" });
  if (await close.count()) await close.click();
}

// Ten presses of Tab leave the focus inside `container` every time.
async function expectTabStaysIn(page: Page, container: Locator) {
  for (let i = 0; i < 10; i++) {
    await page.keyboard.press("Tab");
    expect(await container.evaluate((d) => d.contains(document.activeElement))).toBe(true);
  }
}

/** Whether the element's text is drawn in full (not cut by its own box). */
function drawnInFull(locator: Locator): Promise<boolean> {
  return locator.evaluate((el) => el.scrollWidth <= el.clientWidth + 1);
}

describe("the page as a user reads it", () => {
  let sim: StoreSimulator;
  let services: FakeServices;
  let app: HeadlessApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    sim = await startSimulator(STILL_STORE);
    await sim.throttle({ store: THROTTLED.store });
    services = await FakeServices.start();
    app = await startHeadless({
      ...sim.env,
      TINGCHAO_STATS_BASE: services.base,
      TINGCHAO_RELEASE_API: `${services.base}/repos/corvanto/tingchao/releases/latest`,
    });
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: SIZES[0] })).newPage();
    await page.goto(app.url);
    await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 20_000 });
    await closeToast(page);
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
    await services?.stop();
    if (sim) expect(await sim.stop()).toBe(0);
  });

  it("shows the chosen product in full at both sizes, and each choice as a tooltip", async () => {
    const model = page.getByRole("combobox", { name: "型号" });
    const watches = (await model.locator("option").allTextContents()).filter((m) => m.includes("Watch"));
    // The watch model and style with the longest names.
    let longest = { model: "", style: "" };
    for (const name of watches) {
      await model.selectOption({ label: name });
      const styles = await page.getByRole("combobox", { name: "款式" }).locator("option").allTextContents();
      for (const style of styles) {
        if (name.length + style.length > longest.model.length + longest.style.length) longest = { model: name, style };
      }
    }
    await model.selectOption({ label: longest.model });
    await choose(page, "款式", longest.style);
    const add = page.getByRole("button", { name: "添加到监控列表" });
    const description = (await add.getAttribute("aria-describedby")) ?? "";
    const chosen = page.locator(`[id="${description}"]`);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      expect(await chosen.textContent()).toContain(`${longest.model} · `);
      expect(await chosen.textContent()).toContain(longest.style);
      expect(await drawnInFull(chosen)).toBe(true);
      const card = await box(page.getByRole("region", { name: "添加监控" }));
      const line = await box(chosen);
      expect(line.x + line.width).toBeLessThanOrEqual(card.x + card.width);
      expect(await model.getAttribute("title")).toBe(longest.model);
      expect(await page.getByRole("combobox", { name: "款式" }).getAttribute("title")).toBe(longest.style);
      await shot(page, "chosen-product");
    }
    await page.setViewportSize(SIZES[0]);
    // Back to the phone the rest of the run watches.
    await choose(page, "型号", "iPhone 16");
    await choose(page, "容量", "128GB");
    await choose(page, "颜色", "黑色");
  });

  it("places the toast over no control", async () => {
    await choose(page, "省份 / 州", "广东");
    await choose(page, "城市", "深圳");
    await page.getByRole("button", { name: "添加到监控列表" }).click();
    await choose(page, "城市", "广州");
    await choose(page, "零售店", THROTTLED.name);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.getByRole("button", { name: "添加到监控列表" }).click();
      const toast = page.getByRole("status").filter({ hasText: /项监控|无需重复添加/ });
      await toast.waitFor();
      const t = await box(toast);
      for (const button of await page.getByRole("button").all()) {
        if ((await button.getAttribute("aria-label")) === "关闭提示") continue;
        const b = await button.boundingBox();
        if (!b || b.width === 0) continue;
        const overlaps = b.x < t.x + t.width && t.x < b.x + b.width && b.y < t.y + t.height && t.y < b.y + b.height;
        expect(overlaps, `toast over ${await button.textContent()}`).toBe(false);
      }
      for (const box of await page.getByRole("combobox").all()) {
        const b = await box.boundingBox();
        if (b) expect(b.y >= t.y + t.height || b.y + b.height <= t.y).toBe(true);
      }
      await closeToast(page);
    }
    await page.setViewportSize(SIZES[0]);
    await expect.poll(() => page.getByRole("table").getByRole("row").count()).toBe(4);
  });

  it("has no serious finding while idle", async () => {
    expect(await axeFindings(page)).toEqual([]);
  });

  it("keeps the countdown in view beside a long phase, and the table beside the log", async () => {
    await page.getByRole("button", { name: "开始监控" }).click();
    const pause = page.getByRole("button", { name: /暂停监控/ });
    await expect
      .poll(() => pause.textContent(), { timeout: 30_000 })
      .toMatch(/部分门店冷却中，其他门店继续监控 · \d+ 秒后重试/);
    await page.getByRole("button", { name: "查看运行日志" }).click();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const countdown = pause.getByText(/秒后重试/);
      const c = await box(countdown);
      const b = await box(pause);
      expect(c.x + c.width).toBeLessThanOrEqual(b.x + b.width);
      expect(await drawnInFull(countdown)).toBe(true);
      // The log takes at most about a third of the card.
      const card = await box(page.getByRole("region", { name: "关注的门店" }));
      const log = await box(page.getByRole("log"));
      expect(log.height).toBeLessThanOrEqual(card.height / 3 + 1);
      const header = await box(page.getByRole("columnheader", { name: "更新时间" }));
      const rowsInView = (log.y - (header.y + header.height)) / 40;
      expect(rowsInView).toBeGreaterThanOrEqual(2.5);
      await page.getByText("触发风控的门店会单独冷却；其他门店继续监控，不会被一起暂停。").waitFor();
      await shot(page, "cooling-with-log");
      expect(await axeFindings(page)).toEqual([]);
    }
    await page.setViewportSize(SIZES[0]);
    await page.getByRole("button", { name: "收起运行日志" }).click();
  }, 90_000);

  it("says that a paused list shows the last results", async () => {
    await page.getByRole("button", { name: /暂停监控/ }).click();
    const start = page.getByRole("button", { name: "开始监控" });
    await start.waitFor();
    await expect.poll(() => start.getAttribute("aria-describedby")).not.toBeNull();
    const line = page.locator(`[id="${await start.getAttribute("aria-describedby")}"]`);
    expect(await line.textContent()).toBe("上次结果 · 已暂停");
    await page.getByText("监控已暂停，列表为上次查询的结果。").waitFor();
    expect(await page.getByText("冷却中", { exact: true }).count()).toBe(0);
    expect(await page.getByText(/其他门店继续监控/).count()).toBe(0);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await shot(page, "paused");
      expect(await axeFindings(page)).toEqual([]);
    }
    await page.setViewportSize(SIZES[0]);
  });

  it("focuses each dialog or its first control, keeps Tab inside, and has no serious finding", async () => {
    const cases: { open: () => Promise<void>; dialog: Locator; focused: Locator; close: () => Promise<void> }[] = [
      {
        open: () => page.getByRole("button", { name: "配置与迁移" }).click(),
        dialog: page.getByRole("dialog", { name: "配置与迁移" }),
        focused: page.getByRole("dialog", { name: "配置与迁移" }),
        close: () => page.getByRole("button", { name: "关闭设置" }).click(),
      },
      {
        open: () => page.getByRole("button", { name: "到货提醒配置" }).click(),
        dialog: page.getByRole("dialog", { name: "到货提醒" }),
        focused: page.getByRole("button", { name: "关闭提醒配置" }),
        close: () => page.getByRole("button", { name: "关闭提醒配置" }).click(),
      },
      {
        open: () => page.getByRole("button", { name: "使用说明" }).click(),
        dialog: page.getByRole("dialog", { name: "使用说明" }),
        focused: page.getByRole("button", { name: "关闭使用说明" }),
        close: () => page.getByRole("button", { name: "关闭使用说明" }).click(),
      },
      {
        open: () => page.getByRole("button", { name: "库存统计" }).click(),
        dialog: page.getByRole("dialog", { name: "库存统计" }),
        focused: page.getByRole("button", { name: "关闭库存统计" }),
        close: () => page.getByRole("button", { name: "关闭库存统计" }).click(),
      },
      {
        open: () =>
          page
            .getByRole("region", { name: "墨川的店最新商品" })
            .getByRole("button", { name: /^扫码购买 / })
            .first()
            .click(),
        dialog: page.getByRole("dialog", { name: "微信小程序购买" }),
        focused: page.getByRole("button", { name: "关闭购买二维码" }),
        close: () => page.getByRole("button", { name: "关闭购买二维码" }).click(),
      },
    ];
    for (const c of cases) {
      await c.open();
      await c.dialog.waitFor();
      await expect.poll(() => c.focused.evaluate((el) => el === document.activeElement)).toBe(true);
      // Twenty Tabs never leave the dialog.
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press(i % 5 === 4 ? "Shift+Tab" : "Tab");
        expect(await c.dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
      }
      await page.waitForTimeout(300);
      expect(await axeFindings(page)).toEqual([]);
      await c.close();
      await c.dialog.waitFor({ state: "detached" });
    }
  });

  it("focuses the stock alert's main action, and shows the pause after dismissing it", async () => {
    await page.getByRole("button", { name: "开始监控" }).click();
    await page.getByRole("button", { name: /暂停监控/ }).waitFor();
    await sim.stock({ store: FOUND.store, part: FOUND.part });
    const alert = page.getByRole("alertdialog", { name: "有货提醒" });
    await alert.waitFor({ timeout: 60_000 });
    await expect
      .poll(() => page.getByRole("button", { name: "前往购物袋" }).evaluate((el) => el === document.activeElement))
      .toBe(true);
    await expectTabStaysIn(page, alert);
    await page.waitForTimeout(300);
    expect(await axeFindings(page)).toEqual([]);
    await alert.getByRole("button", { name: "关闭提醒并停止响铃" }).click();
    await alert.waitFor({ state: "detached" });
    const start = page.getByRole("button", { name: "开始监控" });
    await start.waitFor();
    const line = page.locator(`[id="${await start.getAttribute("aria-describedby")}"]`);
    expect(await line.textContent()).toBe("上次结果 · 发现有货，已暂停");
    await shot(page, "found-paused");
    expect(await axeFindings(page)).toEqual([]);
  }, 90_000);
});

describe("the update dialog as a user reads it", () => {
  let host: FakeReleaseHost;
  let app: HeadlessApp;
  let browser: Browser;

  beforeAll(async () => {
    host = await startFakeReleaseHost({ tag: "v9.0.0", name: "v9.0.0", notes: "修复与改进" });
    app = await startHeadless(host.env);
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
    await host?.stop();
  });

  it("takes the focus, keeps Tab inside, and has no serious finding, nor has the title strip's notice", async () => {
    const page = await (await browser.newContext({ viewport: SIZES[0] })).newPage();
    await page.goto(app.url);
    await refreshSettled(page);
    const dialog = page.getByRole("dialog", { name: "发现 v9.0.0" });
    await dialog.waitFor();
    await expect.poll(() => dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
    await expectTabStaysIn(page, dialog);
    await page.waitForTimeout(300);
    expect(await axeFindings(page)).toEqual([]);
    await page.getByRole("button", { name: "稍后更新" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "v9.0.0 可更新" }).waitFor();
    expect(await axeFindings(page)).toEqual([]);
  });
});
