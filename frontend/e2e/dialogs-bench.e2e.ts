// Benchmarks of the dialogs in Chromium against the headless program; run
// with TINGCHAO_BENCH=1 (skipped otherwise). Prints its figures:
//  - main-thread time to open the statistics dialog on a document of 300
//    cities and 24 × 20 hourly products (Chrome's Performance metrics:
//    TaskDuration from the click to the second frame after the body shows);
//  - the statistics dialog on the heavy document and on a day of one million
//    records: from the end of the answer's arrival in the page (Resource
//    Timing of the page's call) to the first frame that shows it, and the
//    page's own work in that span (goal: 50 ms); also the first opening on a
//    fresh page, with the service answering at once and after an internet
//    service's time;
//  - the shop's purchase dialog: from the click on an item to the first
//    frame that shows its decoded QR picture, for every item (goal: 30 ms),
//    and the same right after the page opened, before any idle work: once,
//    and for every item on a fresh page;
//  - the drift of the alert's chime schedule over RING_SECONDS of real
//    ringing (default 600).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

import type { Browser, CDPSession, Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { FakeStatistics, heavyDocument, millionRecordDay } from "./dialogs-stats";
import { type OutsideWorld, startOutsideWorld } from "./fake-services";

const enabled = process.env.TINGCHAO_BENCH === "1";
/** The statistics service's answer time over the internet, for the first openings. */
const SERVICE_TIME_MS = 200;
/** Fresh pages for the first openings. */
const FRESH_PAGES = 7;
const ringSeconds = Number(process.env.RING_SECONDS ?? 600);

/**
 * In the page (installed before its scripts): the time stamp of the last
 * click, and `benchWatch(test)`, which resolves once `test()` holds after a
 * change of the document (or a picture loaded) with the time it first held
 * and the time just after the next frame was produced, both on the
 * performance.now() clock.
 */
function installWatch() {
  const w = window as unknown as {
    lastClick: number;
    benchWatch: (test: () => boolean) => Promise<{ seen: number; frame: number; painted: number }>;
  };
  w.lastClick = 0;
  document.addEventListener("click", (e) => (w.lastClick = e.timeStamp), true);
  performance.setResourceTimingBufferSize(100_000);
  w.benchWatch = (test) =>
    new Promise((resolve) => {
      const check = () => {
        if (!test()) return;
        const seen = performance.now();
        observer.disconnect();
        document.removeEventListener("load", check, true);
        // The frame's rendering runs right after its animation callbacks; a
        // task of the highest priority posted from one runs first after
        // that, ahead of the page's own queued work (later chunks of a long
        // list), which is not part of the frame.
        requestAnimationFrame(() => {
          const frame = performance.now();
          const done = () => resolve({ seen, frame, painted: performance.now() });
          const scheduler = (
            window as unknown as { scheduler?: { postTask?: (task: () => void, options: object) => void } }
          ).scheduler;
          if (scheduler?.postTask) {
            scheduler.postTask(done, { priority: "user-blocking" });
            return;
          }
          const channel = new MessageChannel();
          channel.port1.onmessage = done;
          channel.port2.postMessage(0);
        });
      };
      const observer = new MutationObserver(check);
      observer.observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
      document.addEventListener("load", check, true);
      check();
    });
}

/** The names of the shop items, in list order. */
const SHOP_NAMES = (): string[] =>
  (JSON.parse(readFileSync(resolve(import.meta.dirname, "../../data/shop.json"), "utf8")) as { name: string }[]).map(
    (item) => item.name,
  );

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)]!;
}

const ms = (values: number[]) => values.map((v) => v.toFixed(1)).join(", ");

/** Opens the purchase dialog of `name` and measures click to its QR picture on screen. */
async function openShopItem(page: Page, name: string): Promise<number> {
  const watch = page.evaluate((alt) => {
    const w = window as unknown as { benchWatch: (test: () => boolean) => Promise<{ painted: number }> };
    return w.benchWatch(() => {
      const img = document.querySelector<HTMLImageElement>(`img[alt="${alt}"]`);
      return img !== null && img.complete && img.naturalWidth > 0;
    });
  }, `微信扫码购买 ${name}`);
  await page.getByRole("button", { name: `${name}，微信扫码购买` }).click();
  const { painted } = await watch;
  await page.getByRole("img", { name: `微信扫码购买 ${name}` }).waitFor();
  const took = await page.evaluate(
    ([end, label]) => {
      const w = window as unknown as { lastClick: number };
      return performance.measure(label, { start: w.lastClick, end }).duration;
    },
    [painted, `QR ${name}`] as const,
  );
  await page.getByRole("button", { name: "关闭购买二维码" }).click();
  await page.getByRole("dialog", { name: "微信小程序购买" }).waitFor({ state: "detached" });
  return took;
}

async function taskSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: { name: string; value: number }[] };
  return metrics.find((m) => m.name === "TaskDuration")?.value ?? 0;
}

describe.runIf(enabled)("dialog benchmarks", () => {
  let world: OutsideWorld;
  let stats: FakeStatistics;
  let app: HeadlessApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    world = await startOutsideWorld();
    world.store.locate("R761", "518001");
    stats = await FakeStatistics.start();
    stats.document = heavyDocument(300, 20);
    app = await startHeadless({ ...world.env, TINGCHAO_STATS_BASE: stats.base });
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1180, height: 800 } })).newPage();
    await page.addInitScript(installWatch);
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
  }, 60_000);

  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await world?.stop();
    await stats?.stop();
  });

  it("opens the statistics dialog on a heavy document", async () => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const samples: number[] = [];
    const wall: number[] = [];
    for (let run = 0; run < 7; run++) {
      const before = await taskSeconds(cdp);
      const started = await page.evaluate(() => performance.now());
      await page.getByRole("button", { name: "库存统计" }).click();
      await page.getByRole("dialog", { name: "库存统计" }).getByText("条有货检测记录").waitFor();
      const ended = await page.evaluate(
        () =>
          new Promise<number>((done) =>
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now()))),
          ),
      );
      const after = await taskSeconds(cdp);
      samples.push((after - before) * 1000);
      wall.push(ended - started);
      await page.getByRole("button", { name: "关闭库存统计" }).click();
      await page.getByRole("dialog", { name: "库存统计" }).waitFor({ state: "detached" });
    }
    const sorted = [...samples].sort((a, b) => a - b);
    console.log(
      `statistics dialog, 300 cities, 24×20 hourly products: main-thread ms per opening ${samples
        .map((s) => s.toFixed(1))
        .join(
          ", ",
        )} (median ${sorted[3]!.toFixed(1)}); click to painted ${wall.map((w) => w.toFixed(0)).join(", ")} ms`,
    );
  }, 120_000);

  /**
   * Opens the statistics dialog `runs` times on `doc` and times, with the
   * Performance API, the answer's arrival (the end of the GetStockStatistics
   * call) to the first frame that shows the document, and to the document
   * holding it, and the click to that frame. The page's own work in that
   * span is the answer's way into the document plus the frame's rendering:
   * the wait in between, for the frame's turn, is not work of the page.
   */
  async function timeOpenings(doc: Record<string, unknown>, runs: number, on: Page = page) {
    const page = on;
    stats.document = doc;
    const rendered: number[] = [];
    const shown: number[] = [];
    const work: number[] = [];
    const clickToPainted: number[] = [];
    const total = String(doc.total);
    for (let run = 0; run < runs; run++) {
      await page.evaluate(() => performance.clearResourceTimings());
      const watch = page.evaluate(() => {
        const w = window as unknown as {
          benchWatch: (test: () => boolean) => Promise<{ seen: number; frame: number; painted: number }>;
        };
        return w.benchWatch(() =>
          Array.from(document.querySelectorAll('[role="dialog"]')).some((d) =>
            d.textContent?.includes("条有货检测记录"),
          ),
        );
      });
      // Clicked from inside the page: the test driver's own checks around a
      // click of its own run on the page's main thread, in the span measured.
      await page.getByRole("button", { name: "库存统计" }).evaluate((button) => (button as HTMLElement).click());
      const { seen, frame, painted } = await watch;
      await page
        .getByRole("dialog", { name: "库存统计" })
        .getByText(total + "条有货检测记录")
        .waitFor();
      const m = await page.evaluate(
        ([seenAt, paintedAt]) => {
          const call = performance
            .getEntriesByType("resource")
            .filter((e) => e.name.includes("/api/call/GetStockStatistics"))
            .at(-1) as PerformanceResourceTiming;
          const w = window as unknown as { lastClick: number };
          return {
            rendered: performance.measure("statistics answer to frame", { start: call.responseEnd, end: paintedAt })
              .duration,
            shown: performance.measure("statistics answer to document", { start: call.responseEnd, end: seenAt })
              .duration,
            click: performance.measure("statistics click to frame", { start: w.lastClick, end: paintedAt }).duration,
          };
        },
        [seen, painted] as const,
      );
      rendered.push(m.rendered);
      shown.push(m.shown);
      work.push(m.shown + (painted - frame));
      clickToPainted.push(m.click);
      await page.getByRole("button", { name: "关闭库存统计" }).click();
      await page.getByRole("dialog", { name: "库存统计" }).waitFor({ state: "detached" });
    }
    return {
      work,
      text:
        `answer to first frame ${ms(rendered)} ms (median ${median(rendered).toFixed(1)}); ` +
        `answer in the document after ${ms(shown)} ms (median ${median(shown).toFixed(1)}); ` +
        `page's work from the answer to that frame ${ms(work)} ms (median ${median(work).toFixed(1)}, goal 50); ` +
        `click to frame median ${median(clickToPainted).toFixed(1)} ms`,
    };
  }

  it("renders a heavy document and a day of one million records", async () => {
    // The first opening on a page a few seconds old, as a user meets it:
    // the dialog's script has arrived, but nothing of it has been shown.
    // The service on loopback answers at once, while the page is still
    // drawing the dialog's frame, so that the answer waits for that work;
    // the real service is across the internet and answers later, when the
    // frame is drawn. Both are measured.
    for (const delay of [0, SERVICE_TIME_MS]) {
      stats.answerDelayMs = delay;
      const firsts: string[] = [];
      const works: number[] = [];
      for (let n = 0; n < FRESH_PAGES; n++) {
        const fresh = await page.context().newPage();
        await fresh.addInitScript(installWatch);
        await fresh.goto(app.url);
        await fresh.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 30_000 });
        await fresh.waitForTimeout(4_000);
        const { text, work } = await timeOpenings(heavyDocument(300, 20), 1, fresh);
        firsts.push(text);
        works.push(...work);
        await fresh.close();
      }
      console.log(
        `statistics dialog, 300 cities, 24×20 hourly products, first opening on a fresh page, the service answering ` +
          `${delay > 0 ? `after ${delay} ms` : "at once"}: page's work ${ms(works)} ms ` +
          `(median ${median(works).toFixed(1)}, goal 50)\n  ${firsts.join("\n  ")}`,
      );
    }
    stats.answerDelayMs = 0;
    console.log(
      `statistics dialog, 300 cities, 24×20 hourly products: ${(await timeOpenings(heavyDocument(300, 20), 9)).text}`,
    );
    console.log(
      `statistics dialog, a day of 1,000,000 records (60 cities × 24 products): ${(await timeOpenings(millionRecordDay(), 9)).text}`,
    );
    stats.document = heavyDocument(300, 20);
  }, 360_000);

  it("shows each shop item's QR code", async () => {
    const items = await page
      .getByRole("region", { name: "墨川的店最新商品" })
      .getByRole("button", { name: /，微信扫码购买$/ })
      .evaluateAll((buttons) =>
        buttons.map((b) => (b.getAttribute("aria-label") ?? "").replace(/，微信扫码购买$/, "")),
      );
    const first: number[] = [];
    for (const name of items) first.push(await openShopItem(page, name));
    const again: number[] = [];
    for (const name of items) again.push(await openShopItem(page, name));

    // A page just opened, its items not yet encoded while idle.
    const fresh = await page.context().newPage();
    await fresh.addInitScript(installWatch);
    await fresh.goto(app.url);
    await fresh.getByRole("button", { name: `${items[0]!}，微信扫码购买` }).waitFor();
    const cold = await openShopItem(fresh, items[0]!);
    await fresh.close();
    console.log(
      `shop QR code, click to first frame with the picture: first opening of each of ${items.length} items ${ms(first)} ms ` +
        `(median ${median(first).toFixed(1)}, goal 30); opened again ${ms(again)} ms (median ${median(again).toFixed(1)}); ` +
        `right after the page opened ${cold.toFixed(1)} ms`,
    );
  }, 120_000);

  it("shows a shop item's QR code when clicked as soon as the page is ready", async () => {
    const items = SHOP_NAMES();
    const early: number[] = [];
    // A fresh page for every item: each click comes right after the page's
    // first showing, before any idle work of the rack.
    for (const name of items) {
      const fresh = await page.context().newPage();
      await fresh.addInitScript(installWatch);
      await fresh.goto(app.url);
      await fresh.getByRole("button", { name: `${name}，微信扫码购买` }).waitFor();
      early.push(await openShopItem(fresh, name));
      await fresh.close();
    }
    console.log(
      `shop QR code, click right after the page is ready to first frame with the picture, each of ${items.length} items ` +
        `on a fresh page: ${ms(early)} ms (median ${median(early).toFixed(1)}, goal 30)`,
    );
  }, 180_000);

  it(
    "keeps the chime on its 5-second schedule",
    async () => {
      await page.getByRole("combobox", { name: "型号" }).selectOption({ label: "iPhone 16" });
      await page.getByRole("combobox", { name: "容量" }).selectOption({ label: "128GB" });
      await page.getByRole("combobox", { name: "颜色" }).selectOption({ label: "黑色" });
      await page.getByRole("combobox", { name: "省份 / 州" }).selectOption({ label: "广东" });
      await page.getByRole("combobox", { name: "城市" }).selectOption({ label: "深圳" });
      await page.getByRole("combobox", { name: "零售店" }).selectOption({ label: "深圳-深圳万象城" });
      await page.getByRole("button", { name: "添加到监控列表" }).click();
      world.store.setStock("R761", "MYEV3CH/A", "available");
      await page.getByRole("button", { name: "开始监控" }).click();
      await page.getByRole("alertdialog", { name: "有货提醒" }).waitFor({ timeout: 30_000 });
      await page.waitForTimeout(ringSeconds * 1000 + 500);
      const times = await page.evaluate(() => (window as unknown as { chimeTimes: number[] }).chimeTimes);
      const deviations = times.map((t, n) => t - times[0]! - n * 5000);
      const worst = Math.max(...deviations.map(Math.abs));
      // Spread of the deviations: free of any delay of the very first chime.
      const spread = Math.max(...deviations) - Math.min(...deviations);
      console.log(
        `chime over ${ringSeconds} s in the page: ${times.length} rings, last ring off by ${deviations
          .at(-1)!
          .toFixed(1)} ms, largest deviation ${worst.toFixed(1)} ms, spread ${spread.toFixed(1)} ms`,
      );
    },
    (ringSeconds + 120) * 1000,
  );
});
