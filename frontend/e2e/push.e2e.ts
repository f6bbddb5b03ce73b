// The push channels of the reminder dialog in the real program (headless
// mode): a channel added from its notification URL, tested against a
// loopback receiver (which answers, then fails), and removed, through roles
// and accessible names. The URL's secret never shows on the page nor in the
// program's standard error.
import { mkdirSync } from "node:fs";
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { resolve } from "node:path";

import AxeBuilder from "@axe-core/playwright";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { type HeadlessApp, launchChromium, startHeadless } from "./app-process";

const ARTIFACTS = resolve(import.meta.dirname, "../../artifacts/dialogs");
const SECRET = "tingchao-SECRET-topic";

interface Received {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

describe("more push channels", () => {
  let server: Server;
  let received: Received[] = [];
  let failing = false;
  let app: HeadlessApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    // An ntfy server on loopback: it answers 200, or 500 while `failing`.
    server = createServer((req, res) => {
      let body = "";
      req.on("data", (chunk: Buffer) => (body += chunk.toString()));
      req.on("end", () => {
        received.push({ method: req.method ?? "", url: req.url ?? "", headers: req.headers, body });
        res.writeHead(failing ? 500 : 200, { "Content-Type": "application/json" });
        res.end("{}");
      });
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    // The public ntfy server of the bare ntfy://topic form, on loopback too.
    const port = (server.address() as AddressInfo).port;
    app = await startHeadless({ TINGCHAO_NTFY_BASE: `http://127.0.0.1:${port}` });
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1180, height: 800 } })).newPage();
    await page.goto(app.url);
    await page.getByText("正在更新产品和门店信息…").waitFor({ state: "detached", timeout: 30_000 });
    const close = page.getByRole("button", { name: "关闭提示" });
    if (await close.count()) await close.click();
  });

  afterAll(async () => {
    await browser?.close();
    if (app) expect(await app.stop()).toBe(0);
    server?.closeAllConnections();
    await new Promise((done) => server?.close(done));
  });

  it("adds, tests and removes a channel without ever showing its secret", async () => {
    const port = (server.address() as AddressInfo).port;
    await page.getByRole("button", { name: "到货提醒配置" }).click();
    const dialog = page.getByRole("dialog", { name: "到货提醒" });
    const section = dialog.getByRole("region", { name: "更多推送渠道" });
    await section.waitFor();

    await section.getByLabel("通知地址").fill(`ntfy://127.0.0.1:${port}/${SECRET}`);
    await section.getByRole("button", { name: "添加" }).click();
    const label = `ntfy · 127.0.0.1:${port}/ti…`;
    await page
      .getByRole("status")
      .filter({ hasText: `已添加推送渠道：${label}` })
      .waitFor();
    const list = section.getByRole("list", { name: "已添加的推送渠道" });
    expect(await list.getByRole("listitem").count()).toBe(1);
    await expect.poll(() => dialog.textContent()).toContain("另有 1 个推送渠道。");

    // A URL that does not parse is refused with its reason.
    await section.getByLabel("通知地址").fill("ntfy://push.example.com/topic");
    await section.getByRole("button", { name: "添加" }).click();
    await page.getByRole("alert").filter({ hasText: "只能用于本机或局域网地址" }).waitFor();
    await section.getByLabel("通知地址").fill("");

    await section.getByRole("button", { name: `测试 ${label}` }).click();
    await page
      .getByRole("status")
      .filter({ hasText: `测试推送已发送：${label}` })
      .waitFor();
    expect(received).toHaveLength(1);
    expect(received[0]).toMatchObject({ method: "POST", url: `/${SECRET}`, body: "测试推送" });
    expect(received[0]?.headers.priority).toBe("5");

    failing = true;
    await section.getByRole("button", { name: `测试 ${label}` }).click();
    await page
      .getByRole("alert")
      .filter({ hasText: `测试推送失败：${label}（HTTP 500）` })
      .waitFor();
    expect(received).toHaveLength(3); // two attempts for a server error

    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTIFACTS}/push-channels.png` });
    const axe = await new AxeBuilder({ page }).include('[role="dialog"]').analyze();
    const bad = axe.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    expect(bad.map((v) => `${v.id}: ${v.nodes.map((x) => x.target.join(" ")).join(", ")}`)).toEqual([]);

    // The secret is nowhere on the page, in its state or in the diagnostics.
    expect(await page.content()).not.toContain(SECRET);
    expect(await page.evaluate(() => document.body.innerText)).not.toContain(SECRET);
    const state = await page.evaluate(async () => {
      const desktop = (window as unknown as { Desktop?: { GetState?: () => Promise<unknown> } }).Desktop;
      return JSON.stringify(await desktop?.GetState?.());
    });
    expect(state).toContain("推送失败");
    expect(state).not.toContain(SECRET);
    expect(app.stderr()).not.toContain(SECRET);

    await section.getByRole("button", { name: `移除 ${label}` }).click();
    await expect.poll(() => list.count()).toBe(0);
    expect(await dialog.textContent()).not.toContain("另有");
  });

  it("sends the bare ntfy://topic form to the server that TINGCHAO_NTFY_BASE names", async () => {
    failing = false;
    received = [];
    const section = page.getByRole("region", { name: "更多推送渠道" });
    await section.getByLabel("通知地址").fill("ntfy://tingchao-bare");
    await section.getByRole("button", { name: "添加" }).click();
    const label = "ntfy · ntfy.sh/ti…";
    await section.getByRole("button", { name: `测试 ${label}` }).click();
    await page
      .getByRole("status")
      .filter({ hasText: `测试推送已发送：${label}` })
      .waitFor();
    expect(received.map((r) => r.url)).toEqual(["/tingchao-bare"]);
    await section.getByRole("button", { name: `移除 ${label}` }).click();
    await section.getByRole("list").waitFor({ state: "detached" });
  });
});
