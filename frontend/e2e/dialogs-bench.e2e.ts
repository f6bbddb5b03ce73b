// Benchmarks of the dialogs in Chromium against the headless program; run
// with TINGCHAO_BENCH=1 (skipped otherwise). Prints its figures:
//  - main-thread time to open the statistics dialog on a document of 300
//    cities and 24 × 20 hourly products (Chrome's Performance metrics:
//    TaskDuration from the click to the second frame after the body shows);
//  - the drift of the alert's chime schedule over RING_SECONDS of real
//    ringing (default 600).
import type { Browser, CDPSession, Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";
import { FakeStatistics, heavyDocument } from "./dialogs-stats";
import { type OutsideWorld, startOutsideWorld } from "./fake-services";

const enabled = process.env.TINGCHAO_BENCH === "1";
const ringSeconds = Number(process.env.RING_SECONDS ?? 600);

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
    world.store.locate("R715", "518063");
    stats = await FakeStatistics.start();
    stats.document = heavyDocument(300, 20);
    app = await startHeadless({ ...world.env, TINGCHAO_STATS_BASE: stats.base });
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1180, height: 800 } })).newPage();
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
        () => new Promise<number>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now())))),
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
        .join(", ")} (median ${sorted[3]!.toFixed(1)}); click to painted ${wall.map((w) => w.toFixed(0)).join(", ")} ms`,
    );
  }, 120_000);

  it(
    "keeps the chime on its 5-second schedule",
    async () => {
      await page.getByRole("combobox", { name: "型号" }).selectOption({ label: "iPhone 16" });
      await page.getByRole("combobox", { name: "容量" }).selectOption({ label: "128GB" });
      await page.getByRole("combobox", { name: "颜色" }).selectOption({ label: "黑色" });
      await page.getByRole("combobox", { name: "省份 / 州" }).selectOption({ label: "广东" });
      await page.getByRole("combobox", { name: "城市" }).selectOption({ label: "深圳" });
      await page.getByRole("combobox", { name: "零售店" }).selectOption({ label: "深圳-深圳湾万象城" });
      await page.getByRole("button", { name: "添加到监控列表" }).click();
      world.store.setStock("R715", "MYEV3CH/A", "available");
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
