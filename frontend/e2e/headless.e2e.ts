import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";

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

  it("shows the paused phase from the back end", async () => {
    const page = await browser.newPage();
    const failures: string[] = [];
    page.on("pageerror", (error) => failures.push(error.message));
    await page.goto(app.url);
    await page.getByRole("status", { name: "监控状态" }).getByText("已暂停").waitFor({ timeout: 10_000 });
    expect(await page.title()).toBe("墨川听潮 2026");
    expect(await page.locator("html").getAttribute("lang")).toBe("zh-CN");
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(failures).toEqual([]);
  });

  it("keeps working after a reload without the token in the address", async () => {
    const page = await browser.newPage();
    await page.goto(app.url);
    await page.getByText("已暂停").waitFor({ timeout: 10_000 });
    await page.goto(new URL("/", app.url).toString());
    await page.getByText("已暂停").waitFor({ timeout: 10_000 });
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("refuses calls without the token", async () => {
    const response = await fetch(new URL("/api/call/GetState", app.url), { method: "POST", body: "[]" });
    expect(response.status).toBe(401);
  });
});
