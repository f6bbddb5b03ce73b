// Main-thread cost of the 800 ms poll in Chromium with 300 targets and 100
// log lines. The production build is served from loopback and given a
// Desktop proxy that answers from memory, so only the page's own work counts.
// Chromium's trace gives the busy time of the page's main thread over a run
// of polls; with the clock stopped (no countdown), polls are its only work.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";

import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { launchChromium } from "./app-process";

const BUDGET_MS = 2;
const POLLS = 12;

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

function serve(dir: string): Promise<Server> {
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(dir, path === "/" ? "index.html" : path));
    if (!file.startsWith(dir)) return void res.writeHead(403).end();
    try {
      const body = readFileSync(file);
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

// Runs in the page before its scripts: a Desktop answering from memory.
// `window.__changing` makes one status differ in every answer.
function fakeDesktop() {
  const items = Array.from({ length: 300 }, (_, i) => ({
    id: `cn:R${i}:MYEV3CH/A`,
    area: { Title: "中国大陆", Locale: "zh_CN", ShortCode: "cn" },
    store: { StoreNumber: `R${i}`, CityStoreName: `上海-门店 ${i}`, Province: "上海", City: "上海", District: "" },
    product: { Title: "iPhone 16 128GB 黑色", Type: "iphone16", Code: "MYEV3CH/A", PurchasePath: "" },
    status: i % 3 === 0 ? "无货" : i % 3 === 1 ? "等待" : "查询失败",
    checkedAt: "2026-09-20T10:15:30+08:00",
    detail: i % 3 === 2 ? "HTTP 500" : "",
  }));
  const logs = Array.from({ length: 100 }, (_, i) => ({ time: "10:15:30", message: `第 ${i} 轮：300 家门店无货` }));
  const text = JSON.stringify({
    items,
    running: true,
    phase: "正在查询",
    nextAt: 0,
    barkConfigured: false,
    logs,
    alert: null,
  });
  const w = window as unknown as { __polls: number; __changing: boolean; Desktop: unknown };
  w.__polls = 0;
  w.__changing = false;
  const answers: Record<string, (...args: unknown[]) => unknown> = {
    GetState: () => {
      w.__polls++;
      const state = JSON.parse(text);
      if (w.__changing) state.items[w.__polls % 300].status = "有货";
      return state;
    },
    GetCatalog: () => ({ areas: [], stores: [], products: [] }),
    RefreshCatalog: () => ({ areas: [], stores: [], products: [] }),
    GetSystemNotificationStatus: () => false,
    GetAppInfo: () => ({ platform: "linux", version: "2.0.29", repository: "" }),
    CheckForUpdates: () => Promise.reject(new Error("offline")),
  };
  w.Desktop = new Proxy(
    {},
    {
      get: (_, name) =>
        typeof name === "string" && name !== "then"
          ? async (...args: unknown[]) => (answers[name] ? answers[name](...args) : null)
          : undefined,
    },
  );
}

interface TraceEvent {
  name: string;
  ph: string;
  pid: number;
  tid: number;
  dur?: number;
  ts: number;
  args?: { name?: string };
}

/** Busy milliseconds of the renderer's main thread in a trace. */
function mainThreadBusyMs(trace: Buffer): number {
  const parsed = JSON.parse(trace.toString()) as { traceEvents: TraceEvent[] } | TraceEvent[];
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const main = events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const threads = new Set(main.map((e) => `${e.pid}:${e.tid}`));
  let busy = 0;
  let end = -1;
  const tasks = events
    .filter(
      (e) =>
        e.ph === "X" &&
        (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") &&
        threads.has(`${e.pid}:${e.tid}`),
    )
    .sort((a, b) => a.ts - b.ts);
  for (const t of tasks) {
    if (t.ts >= end) {
      busy += t.dur ?? 0;
      end = t.ts + (t.dur ?? 0);
    }
  }
  return busy / 1000;
}

describe("poll cost", () => {
  let dist: string;
  let server: Server;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    dist = mkdtempSync(join(tmpdir(), "tingchao-bench-"));
    execFileSync("npx", ["vite", "build", "--logLevel", "error", "--outDir", dist, "--emptyOutDir"], {
      cwd: resolve(import.meta.dirname, ".."),
      // The test runner sets NODE_ENV=test, which would build React's
      // development bundle; the page ships the production one.
      env: { ...process.env, NODE_ENV: "production" },
    });
    server = await serve(dist);
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
    await page.addInitScript(fakeDesktop);
    await page.goto(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
    await page.getByRole("table").waitFor();
    await page.getByRole("button", { name: "查看运行日志" }).click();
    await page.getByRole("log").waitFor();
    await page.waitForTimeout(2000);
  });

  afterAll(async () => {
    await browser?.close();
    server?.close();
    if (dist) rmSync(dist, { recursive: true, force: true });
  });

  async function measure(changing: boolean): Promise<number> {
    await page.evaluate((c) => ((window as unknown as { __changing: boolean }).__changing = c), changing);
    await page.waitForTimeout(1000);
    const before = await page.evaluate(() => (window as unknown as { __polls: number }).__polls);
    await browser.startTracing(page, { categories: ["toplevel"] });
    await page.waitForTimeout(POLLS * 800);
    const trace = await browser.stopTracing();
    const polls = (await page.evaluate(() => (window as unknown as { __polls: number }).__polls)) - before;
    return mainThreadBusyMs(trace) / Math.max(1, polls);
  }

  it("an unchanged poll stays within the budget", async () => {
    const unchanged = await measure(false);
    const changed = await measure(true);
    console.log(
      `main-thread time per poll, 300 targets and 100 log lines: unchanged ${unchanged.toFixed(2)} ms, one status changed ${changed.toFixed(2)} ms (budget ${BUDGET_MS} ms for an unchanged poll)`,
    );
    expect(unchanged).toBeLessThanOrEqual(BUDGET_MS);
  });
});
