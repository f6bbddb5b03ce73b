// The whole cycle in the main window, through roles and accessible names only:
// the real program in headless mode against a fake store on loopback.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import AxeBuilder from "@axe-core/playwright";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { type OutsideWorld, startOutsideWorld } from "./fake-services";

const CYCLE_TIMEOUT = 150_000;

async function choose(page: Page, caption: string, label: string) {
  await page.getByRole("combobox", { name: caption }).selectOption({ label });
}

async function closeToasts(page: Page) {
  const close = page.getByRole("button", { name: "关闭提示" });
  if (await close.count()) await close.click();
}

describe("the main window", () => {
  let world: OutsideWorld;
  let app: HeadlessApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    world = await startOutsideWorld();
    // The built-in directory's postal codes: pickup requests in cn ask by location.
    const directory = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../data/stores/cn.json"), "utf8")) as {
      stores: { StoreNumber: string; District: string }[];
    };
    for (const s of directory.stores) world.store.locate(s.StoreNumber, s.District);
    world.store.throttle("R484");
    app = await startHeadless(world.env);
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1180, height: 800 } });
    page = await context.newPage();
    await page.goto(app.url);
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
    await world?.stop();
  });

  it("loads the catalog and reports the refused catalog pages", async () => {
    const toast = page.getByRole("alert");
    await toast.waitFor({ timeout: 20_000 });
    expect(await toast.textContent()).toMatch(/^更新未全部完成，已保留本地目录：/);
    await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached" });
    expect(world.store.requests.some((r) => r.path !== "/shop/retail/pickup-message")).toBe(true);
    expect(await page.getByRole("combobox", { name: "地区" }).inputValue()).toBe("cn");
    expect(await page.getByRole("combobox", { name: "省份 / 州" }).inputValue()).toBe("广东");
    await closeToasts(page);
  });

  it("adds one store, then every store in range, and refuses duplicates", async () => {
    await choose(page, "地区", "香港");
    await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 20_000 });
    await choose(page, "地区", "中国大陆");
    await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 20_000 });
    await closeToasts(page);
    await choose(page, "型号", "iPhone 16");
    await choose(page, "容量", "128GB");
    await choose(page, "颜色", "黑色");
    await choose(page, "省份 / 州", "广东");
    await choose(page, "城市", "深圳");
    await choose(page, "零售店", "深圳-深圳万象城");
    await page.getByRole("button", { name: "添加到监控列表" }).click();
    await page.getByRole("status").filter({ hasText: "已添加 1 项监控" }).waitFor();
    await page.getByRole("button", { name: "添加到监控列表" }).click();
    await page.getByRole("status").filter({ hasText: "监控项已存在，无需重复添加" }).waitFor();

    const all = page.getByRole("combobox", { name: "零售店" });
    await all.selectOption("");
    const allLabel = (await all.locator("option").first().textContent()) ?? "";
    const n = Number(/^全部门店 · (\d+)$/.exec(allLabel)?.[1]);
    expect(n).toBe(3);
    await page.getByRole("button", { name: "添加到监控列表" }).click();
    // One of the three was already watched.
    await page.getByRole("status").filter({ hasText: `已添加 ${n - 1} 项监控` }).waitFor();
    await expect.poll(() => page.getByRole("table").getByRole("row").count()).toBe(n + 1);
  });

  it("has no serious or critical accessibility violation", async () => {
    const result = await new AxeBuilder({ page }).analyze();
    const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    expect(bad.map((v) => `${v.id}: ${v.nodes.map((x) => x.target.join(" ")).join(", ")}`)).toEqual([]);
  });

  it(
    "monitors: a throttled store cools down, a store with stock pauses monitoring",
    async () => {
      await page.getByRole("button", { name: "开始监控" }).click();
      const pause = page.getByRole("button", { name: /暂停监控/ });
      await pause.waitFor();
      // R484 answers 429: it cools down, the others go on.
      const cooling = page.getByRole("row").filter({ hasText: "深圳-深圳益田假日广场" });
      await cooling
        .getByText("冷却中")
        .waitFor({ timeout: 20_000 })
        .catch(async (error: unknown) => {
          console.log(world.store.requests.map((r) => `${r.path}?${r.query.toString()}`).join("\n"));
          console.log(await page.getByRole("table").textContent());
          throw error;
        });
      await page.getByText("触发风控的门店会单独冷却；其他门店继续监控，不会被一起暂停。").waitFor();
      expect(await page.getByRole("group", { name: /^有货 0，异常 1$/ }).count()).toBe(1);
      // After the round: the waiting phase with its countdown.
      await expect
        .poll(() => pause.textContent(), { timeout: 20_000 })
        .toMatch(/部分门店冷却中，其他门店继续监控 · \d+ 秒后重试/);

      world.store.setStock("R715", "MYEV3CH/A", "available");
      // The find pauses monitoring and raises the stock alert over the page.
      const alert = page.getByRole("alertdialog", { name: "有货提醒" });
      await alert.waitFor({ timeout: 60_000 });
      await alert.getByRole("button", { name: "关闭提醒并停止响铃" }).click();
      await alert.waitFor({ state: "detached" });
      const found = page.getByRole("row").filter({ hasText: "深圳-深圳湾万象城" });
      await found.getByText("有货").waitFor();
      await page.getByRole("button", { name: "开始监控" }).waitFor();
      expect(await page.getByRole("group", { name: /^有货 1，异常 1$/ }).count()).toBe(1);
    },
    CYCLE_TIMEOUT,
  );

  it("opens a store's product page, shows the run log, removes and clears", async () => {
    const before = app.opened().length;
    await page.getByRole("button", { name: "深圳-深圳万象城", exact: true }).click();
    await expect.poll(() => app.opened().length).toBe(before + 1);
    expect(app.opened().at(-1)).toMatch(/^http:\/\/127\.0\.0\.1:\d+\//);

    await page.getByRole("button", { name: "查看运行日志" }).click();
    const log = page.getByRole("log");
    await log.waitFor();
    const lines = await log.getByRole("listitem").allTextContents();
    expect(lines.at(-1)).toContain("开始监控");

    await page.getByRole("button", { name: "移除 深圳-深圳万象城" }).click();
    await expect.poll(() => page.getByRole("table").getByRole("row").count()).toBe(3);
    await page.getByRole("button", { name: "清空列表" }).click();
    await page.getByRole("heading", { name: "从一家门店开始" }).waitFor();
    await page.getByRole("button", { name: "收起运行日志" }).click();
  });
});
