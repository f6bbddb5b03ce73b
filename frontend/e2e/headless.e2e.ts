import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";

// The page is ready once the catalog cover is gone and the start button shows.
async function ready(page: Page) {
  await page.getByRole("button", { name: "开始监控" }).waitFor({ timeout: 15_000 });
  await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 15_000 });
}

describe("the page served by headless mode", () => {
  let app: HeadlessApp;
  let browser: Browser;

  beforeAll(async () => {
    app = await startHeadless();
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
  });

  it("loads the local catalog and says that the store could not be reached", async () => {
    const page = await browser.newPage();
    const failures: string[] = [];
    page.on("pageerror", (error) => failures.push(error.message));
    await page.goto(app.url);
    await ready(page);
    expect(await page.title()).toBe("墨川听潮 2026");
    expect(await page.locator("html").getAttribute("lang")).toBe("zh-CN");
    // Nothing answers on the store's address: the first refresh fails and the built-in catalog stays.
    const toast = page.getByRole("alert");
    await toast.waitFor();
    expect(await toast.textContent()).toMatch(/^更新未全部完成，已保留本地目录：/);
    expect(await page.getByRole("combobox", { name: "型号" }).inputValue()).toBe("iPhone Duo");
    expect(failures).toEqual([]);
  });

  it("keeps working after a reload without the token in the address", async () => {
    const page = await browser.newPage();
    await page.goto(app.url);
    await ready(page);
    await page.goto(new URL("/", app.url).toString());
    await ready(page);
    expect(await page.getByText("请在桌面应用中运行").count()).toBe(0);
  });

  it("refuses calls without the token", async () => {
    const response = await fetch(new URL("/api/call/GetState", app.url), { method: "POST", body: "[]" });
    expect(response.status).toBe(401);
  });
});
