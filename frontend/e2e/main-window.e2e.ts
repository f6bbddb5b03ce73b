// The whole cycle in the main window, through roles and accessible names only:
// the real program in headless mode against the store simulator on loopback.
//
// The simulated store is kept still (no stock, throttles, slowness or
// failures of its own; no forced finds after a dry spell): everything that
// happens in it is commanded here. In cn the store is asked by postal code
// and answers for the other stores of the same city as well, so the store
// that is throttled (广州-珠江新城) is the only watched one in its city.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";

import AxeBuilder from "@axe-core/playwright";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { FakeServices } from "./fake-services";
import { STILL_STORE, type StoreSimulator, startSimulator } from "./sim-process";

const CYCLE_TIMEOUT = 150_000;
const ARTIFACTS = resolve(import.meta.dirname, "../../artifacts/main-window");
const THROTTLED = { store: "R639", name: "广州-珠江新城", postalCode: "510623" };
const FOUND = { store: "R761", name: "深圳-深圳万象城", part: "MYEV3CH/A" };

async function choose(page: Page, caption: string, label: string) {
  await page.getByRole("combobox", { name: caption }).selectOption({ label });
}

async function closeToasts(page: Page) {
  const close = page.getByRole("button", { name: "关闭提示" });
  if (await close.count()) await close.click();
}

async function screenshot(page: Page, name: string) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: `${ARTIFACTS}/${name}.png` });
}

async function catalogLoaded(page: Page) {
  await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 20_000 });
}

describe("the main window", () => {
  let sim: StoreSimulator;
  let services: FakeServices;
  let app: HeadlessApp;
  let browser: Browser;
  let page: Page;

  /** What the store was asked, for a failure's message. */
  async function storeTraffic(): Promise<string> {
    const report = await sim.requests();
    return report.recent.map((r) => `${r.status} ${r.area} ${r.route}?${r.query}`).join("\n");
  }

  beforeAll(async () => {
    sim = await startSimulator(STILL_STORE);
    // The first catalog refresh finds the store's pages refused.
    await sim.pages({ refuse: true, status: 503 });
    await sim.throttle({ store: THROTTLED.store });
    services = await FakeServices.start();
    app = await startHeadless({
      ...sim.env,
      TINGCHAO_STATS_BASE: services.base,
      TINGCHAO_RELEASE_API: `${services.base}/repos/corvanto/tingchao/releases/latest`,
    });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1180, height: 800 } });
    page = await context.newPage();
    await page.goto(app.url);
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
    await services?.stop();
    if (sim) expect(await sim.stop()).toBe(0);
  });

  it("loads the catalog and reports the refused catalog pages", async () => {
    const toast = page.getByRole("alert");
    await toast.waitFor({ timeout: 20_000 });
    expect(await toast.textContent()).toMatch(/^更新未全部完成，已保留本地目录：/);
    // The refused pages are reported by their status.
    expect(await toast.textContent()).toContain("产品：商品页面 HTTP 503");
    await catalogLoaded(page);
    const refused = (await sim.requests()).recent.filter((r) => r.route !== "/shop/retail/pickup-message");
    expect(refused.length).toBeGreaterThan(0);
    expect(refused.every((r) => r.status === 503)).toBe(true);
    expect(await page.getByRole("combobox", { name: "地区" }).inputValue()).toBe("cn");
    expect(await page.getByRole("combobox", { name: "省份 / 州" }).inputValue()).toBe("广东");
    // The built-in catalog: the store opened since then is not in it yet.
    await choose(page, "省份 / 州", "上海");
    expect(await page.getByRole("option", { name: "上海-前滩太古里" }).count()).toBe(0);
    await closeToasts(page);
    await sim.pages({ refuse: false });
  });

  it("tries the failed refresh again on the next visit and takes in the new store", async () => {
    const pagesBefore = (await sim.requests()).counts.page;
    await choose(page, "地区", "香港");
    await catalogLoaded(page);
    await choose(page, "地区", "中国大陆");
    // Both areas' store list and buy pages were read: hk for the first time, cn once more.
    await expect.poll(async () => (await sim.requests()).counts.page - pagesBefore).toBe(14);
    await catalogLoaded(page);
    expect(await page.getByRole("alert").count()).toBe(0);
    const report = await sim.requests();
    expect(report.recent.slice(-14).every((r) => r.status === 200)).toBe(true);
    expect(await page.getByRole("combobox", { name: "省份 / 州" }).inputValue()).toBe("广东");
    await choose(page, "省份 / 州", "上海");
    expect(await page.getByRole("option", { name: "上海-前滩太古里" }).count()).toBe(1);
    await choose(page, "城市", "上海");
    await choose(page, "零售店", "上海-前滩太古里");
  });

  it("adds one store, then every store in range, and refuses duplicates", async () => {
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
    expect(n).toBe(2);
    await page.getByRole("button", { name: "添加到监控列表" }).click();
    // One of the two was already watched.
    await page
      .getByRole("status")
      .filter({ hasText: `已添加 ${n - 1} 项监控` })
      .waitFor();
    await expect.poll(() => page.getByRole("table").getByRole("row").count()).toBe(n + 1);

    // One store of another city.
    await choose(page, "城市", "广州");
    await choose(page, "零售店", THROTTLED.name);
    await page.getByRole("button", { name: "添加到监控列表" }).click();
    await page.getByRole("status").filter({ hasText: "已添加 1 项监控" }).waitFor();
    await expect.poll(() => page.getByRole("table").getByRole("row").count()).toBe(n + 2);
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
      // The throttled store cools down; the others go on.
      const cooling = page.getByRole("row").filter({ hasText: THROTTLED.name });
      await cooling
        .getByText("冷却中")
        .waitFor({ timeout: 20_000 })
        .catch(async (error: unknown) => {
          console.log(await storeTraffic());
          console.log(await page.getByRole("table").textContent());
          throw error;
        });
      await page.getByText("触发风控的门店会单独冷却；其他门店继续监控，不会被一起暂停。").waitFor();
      expect(await page.getByRole("group", { name: /^有货 0，异常 1$/ }).count()).toBe(1);
      // The Shenzhen stores were answered, by one request for both.
      for (const name of ["深圳-深圳益田假日广场", FOUND.name]) {
        await page.getByRole("row").filter({ hasText: name }).getByText("暂无库存").waitFor();
      }
      // After the round: the waiting phase with its countdown.
      await expect
        .poll(() => pause.textContent(), { timeout: 20_000 })
        .toMatch(/部分门店冷却中，其他门店继续监控 · \d+ 秒后重试/);
      const pickups = (await sim.requests()).recent.filter((r) => r.route === "/shop/retail/pickup-message");
      expect(pickups.map((r) => r.status)).toEqual([200, 541]);
      expect(pickups[1]?.query).toContain(`location=${THROTTLED.postalCode}`);
      await screenshot(page, "cooling");

      await sim.stock({ store: FOUND.store, part: FOUND.part });
      // The find pauses monitoring and raises the stock alert over the page.
      const alert = page.getByRole("alertdialog", { name: "有货提醒" });
      await alert.waitFor({ timeout: 60_000 });
      await alert.getByRole("button", { name: "关闭提醒并停止响铃" }).click();
      await alert.waitFor({ state: "detached" });
      const found = page.getByRole("row").filter({ hasText: FOUND.name });
      await found.getByText("有货").waitFor();
      await page.getByRole("button", { name: "开始监控" }).waitFor();
      expect(await page.getByRole("group", { name: /^有货 1，异常 1$/ }).count()).toBe(1);
      await screenshot(page, "found");
      // The shopping bag was opened, on the simulated store.
      expect(app.opened().some((url) => url.startsWith(sim.cnBase + "/shop/bag"))).toBe(true);
    },
    CYCLE_TIMEOUT,
  );

  it("opens a store's product page, shows the run log, removes and clears", async () => {
    const before = app.opened().length;
    await page.getByRole("button", { name: "深圳-深圳万象城", exact: true }).click();
    await expect.poll(() => app.opened().length).toBe(before + 1);
    const product = app.opened().at(-1) ?? "";
    expect(product.startsWith(sim.cnBase + "/")).toBe(true);
    // The simulated store has that page.
    expect((await fetch(product)).status).toBe(200);

    await page.getByRole("button", { name: "查看运行日志" }).click();
    const log = page.getByRole("log");
    await log.waitFor();
    const lines = await log.getByRole("listitem").allTextContents();
    expect(lines.at(-1)).toContain("开始监控");
    expect(lines.some((line) => line.includes(`${THROTTLED.name}：`))).toBe(true);

    await page.getByRole("button", { name: "移除 深圳-深圳万象城" }).click();
    await expect.poll(() => page.getByRole("table").getByRole("row").count()).toBe(3);
    await page.getByRole("button", { name: "清空列表" }).click();
    await page.getByRole("heading", { name: "从一家门店开始" }).waitFor();
    await page.getByRole("button", { name: "收起运行日志" }).click();
  });
});
