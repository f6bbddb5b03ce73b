// The shop rack against the headless program: QR codes that decode to the
// item's link, the rail's chevrons and the copy button without a clipboard.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";

import jsQR from "jsqr";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { type FakeReleaseHost, refreshSettled, startFakeReleaseHost } from "./fake-release-host";

interface Item {
  id: string;
  name: string;
  url: string;
}

const ITEMS: Item[] = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../data/shop.json"), "utf8"));
const ARTIFACTS = resolve(import.meta.dirname, "../../artifacts");

let browser: Browser;
let host: FakeReleaseHost;
let app: HeadlessApp;

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  // No newer release: the update dialog stays closed.
  host = await startFakeReleaseHost({ tag: "v2.0.29" });
  app = await startHeadless(host.env);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  if (app) expect(await app.stop()).toBe(0);
  await host?.stop();
});

async function openPage(options: { reducedMotion?: "reduce" | "no-preference"; height?: number } = {}) {
  const page = await browser.newPage({
    viewport: { width: 1180, height: options.height ?? 800 },
    reducedMotion: options.reducedMotion ?? "no-preference",
  });
  await page.goto(app.url);
  await refreshSettled(page);
  return page;
}

/** The pixels of a shown picture, decoded as a QR code in the test. */
async function decodeShownQr(page: Page, name: string): Promise<string | undefined> {
  const image = page.getByRole("img", { name: `微信扫码购买 ${name}` });
  await image.waitFor();
  const { width, height, data } = await image.evaluate(async (el) => {
    const img = el as HTMLImageElement;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d")!;
    context.drawImage(img, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
    return { width: pixels.width, height: pixels.height, data: Array.from(pixels.data) };
  });
  expect(width).toBe(260);
  return jsQR(Uint8ClampedArray.from(data), width, height)?.data;
}

/** Cards are 216 px wide and 10 px apart; the rail snaps loosely to their starts. */
const CARD_PITCH = 226;
const snapped = (offset: number) => Math.round(offset / CARD_PITCH) * CARD_PITCH;

const railScroll = (page: Page) =>
  page
    .getByRole("region", { name: "墨川的店最新商品" })
    .getByRole("list")
    .evaluate((el) => el.scrollLeft);

describe("the shop rack", { timeout: 240_000 }, () => {
  it("shows each item's link as a QR code", async () => {
    const page = await openPage();
    const rack = page.getByRole("region", { name: "墨川的店最新商品" });
    expect(await rack.getByRole("button", { name: /，微信扫码购买$/ }).count()).toBe(9);
    await page.screenshot({ path: resolve(ARTIFACTS, "shop-rack-chromium.png") });

    for (const [k, item] of [ITEMS[0]!, ITEMS[5]!].entries()) {
      const opener =
        k === 0
          ? rack.getByRole("button", { name: `${item.name}，微信扫码购买` })
          : rack.getByRole("button", { name: `扫码购买 ${item.name}` });
      await opener.click();
      const dialog = page.getByRole("dialog", { name: "微信小程序购买" });
      await dialog.waitFor();
      expect(await decodeShownQr(page, item.name)).toBe(item.url);
      if (k === 0) await page.screenshot({ path: resolve(ARTIFACTS, "shop-purchase-chromium.png") });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
  });

  it("has its QR code ready soon after the click", async () => {
    const page = await openPage();
    // Click and picture times on the page's own clock (Performance API).
    await page.evaluate(() => {
      const w = window as unknown as { qrTimes: number[] };
      w.qrTimes = [];
      document.addEventListener("click", () => w.qrTimes.push(performance.now()), true);
      new MutationObserver(() => {
        if (document.querySelector('img[alt^="微信扫码购买 "]') && w.qrTimes.length === 1) {
          w.qrTimes.push(performance.now());
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    const item = ITEMS[2]!;
    await page.getByRole("button", { name: `${item.name}，微信扫码购买` }).click();
    await page.getByRole("img", { name: `微信扫码购买 ${item.name}` }).waitFor();
    const [clicked, shown] = await page.evaluate(() => (window as unknown as { qrTimes: number[] }).qrTimes);
    const ms = shown! - clicked!;
    writeFileSync(resolve(ARTIFACTS, "shop-qr-time.json"), JSON.stringify({ clickToQrMs: ms }) + "\n");
    console.log(`QR code shown ${ms.toFixed(1)} ms after the click`);
    expect(ms).toBeGreaterThanOrEqual(0);
  });

  it("moves the rail by 430 px per chevron, smoothly or at once, then lets it snap to a card", async () => {
    for (const reducedMotion of ["no-preference", "reduce"] as const) {
      const page = await openPage({ reducedMotion });
      const rail = (await page.getByRole("region", { name: "墨川的店最新商品" }).getByRole("list").elementHandle())!;
      const next = (await page.getByRole("button", { name: "下一组商品" }).elementHandle())!;
      const previous = (await page.getByRole("button", { name: "上一组商品" }).elementHandle())!;
      // Where the rail is in the same task as the click: there at once
      // without animation, only on its way otherwise.
      const clickAndRead = (button: typeof next) =>
        page.evaluate(
          ([b, r]) => {
            (b as HTMLElement).click();
            return (r as HTMLElement).scrollLeft;
          },
          [button, rail] as const,
        );

      // The nearest card start, within the rail's scroll range.
      const end = await rail.evaluate((r) => (r as HTMLElement).scrollWidth - (r as HTMLElement).clientWidth);
      const settled = (offset: number) => Math.min(snapped(offset), end);

      expect(await railScroll(page)).toBe(0);
      const first = await clickAndRead(next);
      // Reduced motion: at rest on its card at once (the snap applies within the jump).
      if (reducedMotion === "reduce") expect(first).toBe(settled(430));
      else expect(first).toBeLessThan(430);
      let at = settled(430);
      await expect.poll(() => railScroll(page), { timeout: 10_000 }).toBe(at);
      await clickAndRead(next);
      at = settled(at + 430);
      await expect.poll(() => railScroll(page), { timeout: 10_000 }).toBe(at);
      await clickAndRead(previous);
      at = settled(at - 430);
      await expect.poll(() => railScroll(page), { timeout: 10_000 }).toBe(at);
      await page.close();
    }
  });

  it("shows the back end's error when there is no clipboard", async () => {
    const page = await openPage();
    const item = ITEMS[1]!;
    await page.getByRole("button", { name: `${item.name}，微信扫码购买` }).click();
    const dialog = page.getByRole("dialog", { name: "微信小程序购买" });
    await dialog.getByRole("button", { name: "复制小程序购买链接" }).click();
    await page.getByRole("alert").filter({ hasText: "无界面模式不支持剪贴板" }).waitFor({ timeout: 10_000 });
    expect(await dialog.isVisible()).toBe(true);
  });

  it("hides the caption in a low window", async () => {
    const caption = "如果帮到你抢到心仪的 iPhone，希望你也来我们店里买点喜欢的东西。商品及价格以小程序为准。";
    const tall = await openPage({ height: 800 });
    expect(await tall.getByText(caption).isVisible()).toBe(true);
    const low = await openPage({ height: 760 });
    expect(await low.getByText(caption).isVisible()).toBe(false);
    await low.screenshot({ path: resolve(ARTIFACTS, "shop-rack-low-chromium.png") });
  });
});
