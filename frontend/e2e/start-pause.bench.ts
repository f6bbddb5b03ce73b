// How soon the start/pause button shows its new label after a click, with
// 300 targets: the real program in headless mode against the store
// simulator, the page in Chromium. Measured in the page from the click's
// event to the first frame drawn after the label changed, and by the browser
// (Event Timing) from the click to the next paint, which holds the new label
// since the click handler draws it synchronously; beside them, for
// the work that follows, the time until the button is enabled again and the
// longest main-thread task in the second after the click.
import { loadavg } from "node:os";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { STILL_STORE, type StoreSimulator, startSimulator } from "./sim-process";

const BUDGET_MS = 100;
const TARGETS = 300;
const CLICKS = 7;

/** Calls a bound method the way the page does in headless mode. */
async function call(app: HeadlessApp, method: string, ...args: unknown[]): Promise<unknown> {
  const url = new URL(app.url);
  const token = url.searchParams.get("token") ?? "";
  const response = await fetch(`${url.origin}/api/call/${method}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Tingchao-Token": token },
    body: JSON.stringify(args),
  });
  const answer = (await response.json()) as { result?: unknown; error?: string };
  if (answer.error) throw new Error(answer.error);
  return answer.result;
}

interface ClickFigures {
  /** From the click to the frame after the button reads its new label. */
  label: number;
  /**
   * From the click to the next paint, as the browser's Event Timing entry of
   * the click gives it (in steps of 8 ms; 16: at most 16 ms, when the
   * browser reports no entry at its lowest threshold).
   */
  nextPaint: number;
  /** From the click until the button is enabled again (the back end answered, the snapshot is drawn). */
  settled: number;
  /** The longest task of the page's main thread in the second after the click (0: none over 50 ms). */
  longestTask: number;
}

/** The figures of the next click, from the page's own clock. */
async function clickToLabel(page: Page, from: string, to: string): Promise<ClickFigures> {
  // The button is found first: resolving a locator by its accessible name
  // walks the whole page in the page's own thread, which must not count.
  const box = await page.getByRole("button", { name: new RegExp(`^${from}`) }).boundingBox();
  if (!box) throw new Error(`no button ${from}`);
  await page.waitForTimeout(300);
  await page.evaluate((label) => {
    const w = window as unknown as { __shown: Promise<ClickFigures> };
    w.__shown = new Promise<ClickFigures>((done) => {
      let clickedAt = 0;
      let shown = 0;
      let longestTask = 0;
      let nextPaint = 16;
      const events = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.name === "click") nextPaint = Math.max(nextPaint, e.duration);
      });
      events.observe({ type: "event", durationThreshold: 16 } as PerformanceObserverInit);
      const tasks = new PerformanceObserver((list) => {
        for (const t of list.getEntries()) {
          if (clickedAt > 0 && t.startTime >= clickedAt - 1) longestTask = Math.max(longestTask, t.duration);
        }
      });
      tasks.observe({ type: "longtask" });
      document.addEventListener("click", () => (clickedAt = performance.now()), { capture: true, once: true });
      const finish = (settled: number) =>
        setTimeout(() => {
          tasks.disconnect();
          events.disconnect();
          done({ label: shown, nextPaint, settled, longestTask });
        }, 1000);
      const check = () => {
        const button = Array.from(document.querySelectorAll("button")).find((b) =>
          (b.getAttribute("aria-label") ?? b.textContent ?? "").startsWith(label),
        );
        if (clickedAt === 0 || !button) return;
        if (shown === 0) {
          shown = -1;
          requestAnimationFrame(() => setTimeout(() => (shown = performance.now() - clickedAt), 0));
        }
        if (!button.disabled) {
          observer.disconnect();
          finish(performance.now() - clickedAt);
        }
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
  }, to);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  return page.evaluate(() => (window as unknown as { __shown: Promise<ClickFigures> }).__shown);
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

describe("start and pause with a long list", () => {
  let sim: StoreSimulator;
  let app: HeadlessApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    sim = await startSimulator(STILL_STORE);
    app = await startHeadless(sim.env);
    const catalog = (await call(app, "GetCatalog", "us")) as {
      stores: { StoreNumber: string }[];
      products: { Code: string }[];
    };
    const stores = catalog.stores.map((s) => s.StoreNumber);
    const [first, second] = catalog.products;
    let added = (await call(app, "AddTargets", "us", stores, first?.Code)) as number;
    added += (await call(app, "AddTargets", "us", stores.slice(0, TARGETS - added), second?.Code)) as number;
    expect(added).toBe(TARGETS);
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
    await page.goto(app.url);
    await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 30_000 });
    await page
      .getByRole("button", { name: "关闭提示" })
      .click({ timeout: 2_000 })
      .catch(() => undefined);
    await page.getByRole("table").waitFor();
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
    if (sim) expect(await sim.stop()).toBe(0);
  });

  it("shows the new label within the budget", async () => {
    const starts: ClickFigures[] = [];
    const pauses: ClickFigures[] = [];
    for (let i = 0; i < CLICKS; i++) {
      starts.push(await clickToLabel(page, "开始监控", "暂停监控"));
      await page.waitForTimeout(500);
      pauses.push(await clickToLabel(page, "暂停监控", "开始监控"));
    }
    const show = (xs: number[]) => `median ${median(xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;
    const figures = (name: keyof ClickFigures) =>
      `start ${show(starts.map((c) => c[name]))}; pause ${show(pauses.map((c) => c[name]))}`;
    console.log(`click to new label with ${TARGETS} targets: ${figures("label")} (budget ${BUDGET_MS} ms)`);
    console.log(`click to the next paint (Event Timing): ${figures("nextPaint")}`);
    console.log(`click to enabled again: ${figures("settled")}`);
    console.log(`longest task in the second after the click: ${figures("longestTask")}`);
    console.log(
      `load average: ${loadavg()
        .map((x) => x.toFixed(2))
        .join(" ")}`,
    );
    expect(median(starts.map((c) => c.label))).toBeLessThanOrEqual(BUDGET_MS);
    expect(median(pauses.map((c) => c.label))).toBeLessThanOrEqual(BUDGET_MS);
  });
});
