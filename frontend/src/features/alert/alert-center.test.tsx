import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { advance, renderInPage } from "@/testing/dialog-harness";
import type { State, Target } from "@/lib/records";
import { installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { AlertCenter } from "./alert-center";
import { setAudioOutputFactory } from "./chime";
import { FakeAudioContext } from "./fake-audio";
import { startRinging } from "./ringing";

// jsdom is slow on a shared machine; the tests themselves run on fake time.
vi.setConfig({ testTimeout: 30_000 });

function target(checkedAt: string, id = "cn:R683:MG8J4CH/A"): Target {
  return {
    id,
    area: { Title: "中国大陆", Locale: "zh_CN", ShortCode: "cn" },
    store: { StoreNumber: "R683", CityStoreName: "上海-环球港", Province: "上海", City: "上海", District: "" },
    product: { Title: "iPhone 18 Pro 256GB 深蓝色", Type: "iphone18pro", Code: "MG8J4CH/A", PurchasePath: "" },
    status: "有货",
    checkedAt,
    detail: "",
  };
}

// The back end's snapshot, changed by the test and by DismissAlert.
let state: State;
let chimes: number;

function setup(extra: Parameters<typeof installFakeDesktop>[0] = {}) {
  return installFakeDesktop({
    GetState: () => state,
    AlertShown: () => null,
    DismissAlert: () => {
      state = { ...state, alert: null };
      return null;
    },
    OpenBag: () => null,
    OpenPurchase: () => null,
    OpenShop: () => null,
    ...extra,
  });
}

function shownCalls(calls: ReturnType<typeof setup>) {
  return calls.mock.calls.filter(([name]) => name === "AlertShown").map(([, args]) => args);
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  state = makeState({ phase: "发现有货，已暂停" });
  chimes = 0;
});

afterEach(() => setAudioOutputFactory(null));

function renderCenter() {
  return renderInPage((snapshot) => <AlertCenter alert={snapshot.alert} play={() => (chimes += 1)} />);
}

describe("the stock alert", () => {
  it("opens with the snapshot's alert, rings every 5 s and reports it shown once", async () => {
    const calls = setup();
    renderCenter();
    await advance(0);
    expect(screen.queryByRole("alertdialog")).toBeNull();

    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    await advance(800);
    const dialog = screen.getByRole("alertdialog", { name: "有货提醒" });
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveTextContent("发现门店库存");
    expect(screen.getByRole("heading", { name: "上海-环球港" })).toBeInTheDocument();
    expect(dialog).toHaveTextContent("iPhone 18 Pro 256GB 深蓝色");
    expect(dialog).toHaveTextContent("已打开苹果购物袋，监控已暂停。");
    expect(dialog).toHaveTextContent("请在购物袋选择提醒中的取货门店，再核对并下单。");
    expect(chimes).toBe(1);

    // Many snapshots of the same alert: one AlertShown, a chime every 5 s.
    await advance(4_999);
    expect(chimes).toBe(1);
    await advance(1);
    expect(chimes).toBe(2);
    await advance(60_000);
    expect(chimes).toBe(14);
    expect(shownCalls(calls)).toEqual([["cn:R683:MG8J4CH/A"]]);
  });

  it("rings anew and reports again for a new check time of the same target", async () => {
    const calls = setup();
    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    renderCenter();
    await advance(0);
    await advance(3_000);
    expect(chimes).toBe(1);

    state = { ...state, alert: target("2026-09-10T18:06:00+08:00") };
    await advance(800);
    expect(chimes).toBe(2);
    // The new ringing counts its 5 s from its own start.
    await advance(4_999);
    expect(chimes).toBe(2);
    await advance(1);
    expect(chimes).toBe(3);
    expect(shownCalls(calls)).toEqual([["cn:R683:MG8J4CH/A"], ["cn:R683:MG8J4CH/A"]]);
  });

  it("ignores Escape and clicks outside the card", async () => {
    setup();
    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    renderCenter();
    await advance(0);
    const dialog = screen.getByRole("alertdialog", { name: "有货提醒" });
    // The main action has the focus, so the alert is announced with it.
    expect(screen.getByRole("button", { name: "前往购物袋" })).toHaveFocus();
    await user.keyboard("{Escape}");
    await user.click(dialog.parentElement!);
    await advance(800);
    expect(screen.getByRole("alertdialog", { name: "有货提醒" })).toBeInTheDocument();
    // No close button: only the dismiss button ends the alert.
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual([
      "前往购物袋",
      "购物袋没有目标手机？查看商品页",
      "来墨川的店买个配件",
      "关闭提醒并停止响铃",
    ]);
  });

  it("stops ringing on dismiss, and does not restart monitoring", async () => {
    const calls = setup();
    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    renderCenter();
    await advance(0);
    await user.click(screen.getByRole("button", { name: "关闭提醒并停止响铃" }));
    await advance(0);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    const rang = chimes;
    await advance(30_000);
    expect(chimes).toBe(rang);
    const names = calls.mock.calls.map(([name]) => name);
    expect(names).toContain("DismissAlert");
    expect(names).not.toContain("Start");
  });

  it("stops ringing when a snapshot without an alert arrives", async () => {
    setup();
    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    renderCenter();
    await advance(0);
    state = { ...state, alert: null };
    await advance(800);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    const rang = chimes;
    await advance(20_000);
    expect(chimes).toBe(rang);
  });

  it.each([
    ["前往购物袋", "OpenBag", ["cn:R683:MG8J4CH/A"]],
    ["购物袋没有目标手机？查看商品页", "OpenPurchase", ["cn:R683:MG8J4CH/A"]],
    ["来墨川的店买个配件", "OpenShop", []],
  ])("%s calls %s through the action runner", async (name, method, args) => {
    const calls = setup({ [method]: () => Promise.reject(new Error("浏览器打不开")) });
    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
    renderCenter();
    await advance(0);
    await user.click(screen.getByRole("button", { name }));
    await advance(0);
    expect(calls).toHaveBeenCalledWith(method, args);
    // A failure is an error toast; the alert stays.
    expect(screen.getByRole("alert")).toHaveTextContent("浏览器打不开");
    expect(screen.getByRole("alertdialog", { name: "有货提醒" })).toBeInTheDocument();
  });

  it("shows a failed AlertShown and keeps ringing", async () => {
    setup({ AlertShown: () => Promise.reject(new Error("监控项不存在")) });
    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    renderCenter();
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("监控项不存在");
    await advance(5_000);
    expect(chimes).toBe(2);
  });

  it("shows a sound failure as 提示音不可用", async () => {
    setup();
    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    setAudioOutputFactory(() => {
      throw new Error("no device");
    });
    renderInPage((snapshot) => <AlertCenter alert={snapshot.alert} />);
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("提示音不可用：no device");
  });

  it("plays the Web Audio chime on the page's output", async () => {
    setup();
    const ctx = new FakeAudioContext();
    setAudioOutputFactory(() => ctx as unknown as AudioContext);
    state = { ...state, alert: target("2026-09-10T18:04:05+08:00") };
    renderInPage((snapshot) => <AlertCenter alert={snapshot.alert} />);
    await advance(0);
    expect(ctx.oscillators).toHaveLength(3);
    await advance(5_000);
    expect(ctx.oscillators).toHaveLength(6);
  });
});

describe("the ringing schedule", () => {
  it("drifts less than 50 ms over 10 minutes even when every timer fires late", () => {
    // A clock whose timers always fire 7 ms late, like a busy page.
    let now = 0;
    const pending: { at: number; fn: () => void }[] = [];
    const clock = {
      now: () => now,
      setTimeout: (fn: () => void, ms: number) => pending.push({ at: now + ms + 7, fn }),
      clearTimeout: () => undefined,
    };
    const rings: number[] = [];
    const stop = startRinging(() => rings.push(now), 5000, clock);
    while (now < 600_000) {
      pending.sort((a, b) => a.at - b.at);
      const next = pending.shift();
      if (!next) break;
      now = next.at;
      next.fn();
    }
    stop();
    expect(rings.length).toBeGreaterThanOrEqual(120);
    const drift = Math.max(...rings.map((t, n) => Math.abs(t - n * 5000)));
    expect(drift).toBeLessThan(50);
    console.log(`chime drift over 10 min with 7 ms late timers: ${drift} ms`);
  });
});
