// The main window as a user works it: choosing, adding, starting, the monitor
// list and the run log, with the Desktop proxy faked at the boundary.
import { render, screen, within } from "@testing-library/react";
import { Profiler } from "react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

import type { State, Target } from "@/lib/records";
import {
  callsOf,
  deferred,
  type FakeHandlers,
  installFakeDesktop,
  makeCatalog,
  makeState,
  makeTarget,
} from "@/testing/fake-desktop";

import { App } from "./app";
import { advance } from "@/testing/timers";

// Testing Library settles user events with a zero timeout, which it advances
// itself only when it sees Jest's fake timers: show it Vitest's.
(globalThis as { jest?: unknown }).jest = { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) };

function setup(handlers: FakeHandlers = {}, state: () => State = () => makeState()) {
  vi.useFakeTimers();
  const calls = installFakeDesktop({
    GetState: state,
    GetCatalog: () => makeCatalog(),
    RefreshCatalog: () => makeCatalog(),
    ...handlers,
  });
  const user = userEvent.setup({ delay: null });
  render(<App />);
  return { calls, user };
}

const select = (name: string) => screen.getByRole("combobox", { name }) as HTMLSelectElement;
const optionTexts = (name: string) =>
  within(select(name))
    .getAllByRole("option")
    .map((o) => o.textContent);

describe("the selection panel", () => {
  it("covers the window while the catalog loads, then applies the defaults", async () => {
    const refresh = deferred<ReturnType<typeof makeCatalog>>();
    setup({ RefreshCatalog: () => refresh.promise });
    expect(screen.getByRole("status")).toHaveTextContent("正在更新产品和门店信息…");
    expect(select("地区")).toBeDisabled();
    await advance(0);
    // The local catalog is applied; the refresh still runs.
    expect(screen.getByRole("button", { name: "更新产品和门店信息" })).toHaveTextContent("更新中");
    expect(screen.getByRole("button", { name: "更新产品和门店信息" })).toBeDisabled();
    refresh.resolve(makeCatalog());
    await advance(0);
    expect(screen.queryByText("正在更新产品和门店信息…")).toBeNull();
    expect(screen.getByRole("button", { name: "更新产品和门店信息" })).toHaveTextContent("更新目录");
    expect(select("地区").value).toBe("cn");
    expect(optionTexts("地区")).toEqual(["中国大陆", "香港", "日本"]);
    expect(select("型号").value).toBe("iPhone Duo");
    expect(select("容量").value).toBe("512GB");
    expect(select("颜色").value).toBe("MD512BK/A");
    expect(select("省份 / 州").value).toBe("广东");
    expect(optionTexts("省份 / 州")).toEqual(["全部省份", "北京", "广东", "上海"]);
    expect(optionTexts("城市")).toEqual(["全部城市", "广州", "深圳"]);
    expect(optionTexts("零售店")).toEqual(["全部门店 · 3", "深圳万象城", "天环广场", "珠江新城"]);
  });

  it("relabels the second row for watches and back", async () => {
    const { user } = setup();
    await advance(0);
    await user.selectOptions(select("型号"), "Apple Watch Ultra");
    expect(select("尺寸").value).toBe("49mm");
    expect(optionTexts("款式")).toEqual(["钛金属 · 黑色回环"]);
    expect(screen.queryByRole("combobox", { name: "容量" })).toBeNull();
    await user.selectOptions(select("型号"), "iPhone 17");
    expect(select("容量").value).toBe("256GB");
    expect(select("颜色").value).toBe("MG001CH/A");
  });

  it("shows the chosen product in full above the add button, and each choice as a tooltip", async () => {
    const { user } = setup();
    await advance(0);
    const add = screen.getByRole("button", { name: "添加到监控列表" });
    expect(add).toHaveAccessibleDescription("iPhone Duo · 512GB · 深空黑");
    await user.selectOptions(select("型号"), "Apple Watch Ultra");
    expect(add).toHaveAccessibleDescription("Apple Watch Ultra · 49mm · 钛金属 · 黑色回环");
    expect(screen.getByText("Apple Watch Ultra · 49mm · 钛金属 · 黑色回环")).toBeVisible();
    expect(select("型号")).toHaveAttribute("title", "Apple Watch Ultra");
    expect(select("款式")).toHaveAttribute("title", "钛金属 · 黑色回环");
    expect(select("零售店")).toHaveAttribute("title", "全部门店 · 3");
  });

  it("empties city and store with a new province, and the store with a new city", async () => {
    const { user } = setup();
    await advance(0);
    await user.selectOptions(select("城市"), "广州");
    await user.selectOptions(select("零售店"), "R639");
    await user.selectOptions(select("城市"), "深圳");
    expect(select("零售店").value).toBe("");
    expect(optionTexts("零售店")).toEqual(["全部门店 · 1", "深圳万象城"]);
    await user.selectOptions(select("省份 / 州"), "");
    expect(select("城市").value).toBe("");
    expect(optionTexts("零售店")[0]).toBe("全部门店 · 5");
  });

  it("adds every store in range, or only the chosen one, and says how many", async () => {
    let added = 3;
    const { calls, user } = setup({ AddTargets: () => added });
    await advance(0);
    await user.click(screen.getByRole("button", { name: "添加到监控列表" }));
    await advance(0);
    expect(callsOf(calls, "AddTargets")).toEqual([["cn", ["R761", "R577", "R639"], "MD512BK/A"]]);
    expect(screen.getByRole("status")).toHaveTextContent("已添加 3 项监控");
    added = 0;
    await user.selectOptions(select("零售店"), "R577");
    await user.click(screen.getByRole("button", { name: "添加到监控列表" }));
    await advance(0);
    expect(callsOf(calls, "AddTargets")[1]).toEqual(["cn", ["R577"], "MD512BK/A"]);
    expect(screen.getByRole("status")).toHaveTextContent("监控项已存在，无需重复添加");
  });

  it("shows a failed action's text and never leaves the controls locked", async () => {
    const { user } = setup({
      AddTargets: () => {
        throw new Error("请先暂停监控");
      },
    });
    await advance(0);
    await user.click(screen.getByRole("button", { name: "添加到监控列表" }));
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("请先暂停监控");
    expect(screen.getByRole("button", { name: "添加到监控列表" })).toBeEnabled();
    expect(select("型号")).toBeEnabled();
  });

  it("disables adding for an empty catalog", async () => {
    setup({
      GetCatalog: () => makeCatalog({ products: [], stores: [] }),
      RefreshCatalog: () => makeCatalog({ products: [], stores: [] }),
    });
    await advance(0);
    expect(select("型号").value).toBe("");
    expect(optionTexts("零售店")).toEqual(["全部门店 · 0"]);
    expect(screen.getByRole("button", { name: "添加到监控列表" })).toBeDisabled();
  });

  it("refreshes the catalog by hand, and falls back to the local one on failure", async () => {
    let fail = false;
    const { calls, user } = setup({
      RefreshCatalog: () => {
        if (fail) throw new Error("商店页面无法访问");
        return makeCatalog();
      },
    });
    await advance(0);
    await user.click(screen.getByRole("button", { name: "更新产品和门店信息" }));
    await advance(0);
    expect(screen.getByRole("status")).toHaveTextContent("产品和门店信息已增量更新");
    fail = true;
    const gets = callsOf(calls, "GetCatalog").length;
    await user.click(screen.getByRole("button", { name: "更新产品和门店信息" }));
    await advance(0);
    // The same words as the refresh of a first visit: the local catalog stays.
    expect(screen.getByRole("alert")).toHaveTextContent(/^更新未全部完成，已保留本地目录：商店页面无法访问$/);
    expect(callsOf(calls, "GetCatalog")).toHaveLength(gets + 1);
    expect(screen.queryByText("正在更新产品和门店信息…")).toBeNull();
    expect(screen.getByRole("button", { name: "更新产品和门店信息" })).toBeEnabled();
  });
});

describe("start and pause", () => {
  it("is disabled with an empty list while paused, and starts otherwise", async () => {
    let state = makeState();
    const { calls, user } = setup({ Start: () => null, Pause: () => null }, () => state);
    await advance(0);
    expect(screen.getByRole("button", { name: "开始监控" })).toBeDisabled();
    state = makeState({ items: [makeTarget("R761", "深圳万象城")] });
    await advance(800);
    await user.click(screen.getByRole("button", { name: "开始监控" }));
    await advance(0);
    expect(callsOf(calls, "Start")).toHaveLength(1);
    state = makeState({ running: true, phase: "正在查询", items: [] });
    await advance(800);
    // Running: pausing stays possible with an empty list, and the panel is locked.
    expect(screen.getByRole("button", { name: /暂停监控/ })).toBeEnabled();
    expect(select("地区")).toBeDisabled();
    expect(screen.getByRole("button", { name: "添加到监控列表" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: /暂停监控/ }));
    await advance(0);
    expect(callsOf(calls, "Pause")).toHaveLength(1);
  });

  it.each([
    ["starts", false, "开始监控", /暂停监控/, "Start"],
    ["pauses", true, /暂停监控/, "开始监控", "Pause"],
  ] as const)(
    "shows the label it %s to at once, disabled until the back end answers, and the old one after a failure",
    async (_, running, from, to, method) => {
      const answer = deferred<null>();
      const state = makeState({
        running,
        phase: running ? "等待下一轮" : "已暂停",
        items: [makeTarget("R761", "深圳万象城")],
      });
      const { calls, user } = setup({ [method]: () => answer.promise }, () => state);
      await advance(0);
      await user.click(screen.getByRole("button", { name: from }));
      // Before any timer or answer: the label asked for, not clickable again.
      expect(screen.getByRole("button", { name: to })).toBeDisabled();
      expect(callsOf(calls, method)).toHaveLength(1);
      await advance(800);
      expect(screen.getByRole("button", { name: to })).toBeDisabled();
      answer.reject(new Error("请先添加监控门店"));
      await advance(0);
      expect(screen.getByRole("alert")).toHaveTextContent("请先添加监控门店");
      expect(screen.getByRole("button", { name: from })).toBeEnabled();
    },
  );

  it("counts down to the next attempt, rounded up and never below 0", async () => {
    const base = new Date("2026-09-20T10:00:00+08:00").getTime();
    vi.useFakeTimers({ now: base });
    installFakeDesktop({
      GetState: () => makeState({ running: true, phase: "等待下一轮", nextAt: base + 2_500, items: [] }),
      GetCatalog: () => makeCatalog(),
      RefreshCatalog: () => makeCatalog(),
    });
    render(<App />);
    await advance(0);
    const button = () => screen.getByRole("button", { name: /暂停监控/ });
    expect(button()).toHaveTextContent("等待下一轮 · 3 秒后重试");
    await advance(1000);
    expect(button()).toHaveTextContent("等待下一轮 · 2 秒后重试");
    await advance(3000);
    expect(button()).toHaveTextContent("等待下一轮 · 0 秒后重试");
  });

  it("starts a countdown from the current time, however long the clock rested", async () => {
    const base = new Date("2026-09-20T10:00:00+08:00").getTime();
    vi.useFakeTimers({ now: base });
    let state = makeState({ running: true, phase: "查询中", nextAt: 0, items: [] });
    installFakeDesktop({
      GetState: () => state,
      GetCatalog: () => makeCatalog(),
      RefreshCatalog: () => makeCatalog(),
    });
    render(<App />);
    await advance(0);
    // Five minutes of queries without a countdown: the clock rests.
    await advance(300_000);
    const button = screen.getByRole("button", { name: /暂停监控/ });
    const shown: string[] = [];
    const record = (records: MutationRecord[]) =>
      records.forEach((r) => {
        if (r.type === "characterData" && r.oldValue !== null) shown.push(r.oldValue);
        r.addedNodes.forEach((node) => drawn.push(node));
      });
    const drawn: Node[] = [];
    const observer = new MutationObserver(record);
    observer.observe(button, { subtree: true, childList: true, characterData: true, characterDataOldValue: true });
    state = makeState({ running: true, phase: "等待下一轮", nextAt: Date.now() + 30_000, items: [] });
    await advance(800);
    record(observer.takeRecords());
    observer.disconnect();
    drawn.forEach((node) => shown.push(node.textContent ?? ""));
    // Every text the countdown showed on the way, the first drawing included.
    expect(shown.filter((text) => text.includes("秒后重试"))).toEqual([" · 30 秒后重试"]);
    expect(button).toHaveTextContent("等待下一轮 · 30 秒后重试");
  });

  it("keeps the loading cover readable above a dialog that opens under it", async () => {
    const refresh = deferred<ReturnType<typeof makeCatalog>>();
    setup({
      RefreshCatalog: () => refresh.promise,
      CheckForUpdates: () => ({
        currentVersion: "2.0.29",
        latestVersion: "2.1.0",
        available: true,
        name: "v2.1.0",
        notes: "",
        publishedAt: "2026-12-01T08:00:00Z",
        releaseURL: "https://github.com/corvanto/tingchao/releases/tag/v2.1.0",
        downloadSize: 1024,
        canInstall: true,
      }),
    });
    await advance(0);
    expect(screen.getByRole("dialog", { name: "发现 v2.1.0" })).toBeInTheDocument();
    // The page behind turns inert after the dialog's first frame.
    await advance(100);
    expect(screen.queryByRole("button", { name: "库存统计" })).toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent("正在更新产品和门店信息…");
    refresh.resolve(makeCatalog());
    await advance(0);
  });
});

const items: Target[] = [
  makeTarget("R761", "深圳万象城", { id: "cn:R761:A", status: "有货", checkedAt: "2026-09-20T10:15:30+08:00" }),
  makeTarget("R577", "天环广场", { id: "cn:R577:A", status: "触发风控，冷却中，稍后再尝试", detail: "HTTP 541" }),
  makeTarget("R639", "珠江新城", { id: "cn:R639:A", status: "门店维护中" }),
  makeTarget("R320", "三里屯", { id: "cn:R320:A", status: "无货" }),
];

describe("the monitor panel", () => {
  it("shows the empty state", async () => {
    setup();
    await advance(0);
    expect(screen.getByRole("heading", { name: "从一家门店开始" })).toBeInTheDocument();
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.getByRole("button", { name: "清空列表" })).toBeDisabled();
    expect(screen.getByRole("group", { name: "有货 0，异常 0" })).toBeInTheDocument();
  });

  it("shows each item's status, counts and reasons while monitoring runs", async () => {
    setup({}, () => makeState({ running: true, phase: "部分门店冷却中，其他门店继续监控", items }));
    await advance(0);
    const rows = within(screen.getByRole("table")).getAllByRole("row").slice(1);
    expect(rows).toHaveLength(4);
    expect(rows[0]).toHaveTextContent("🟢有货");
    expect(rows[1]).toHaveTextContent("🧊冷却中");
    expect(rows[2]).toHaveTextContent("⚠️门店维护中");
    expect(rows[3]).toHaveTextContent("⚪️暂无库存");
    expect(within(rows[3] as HTMLElement).getByRole("cell", { name: "—" })).toBeInTheDocument();
    expect(screen.getByRole("columnheader", { name: "操作" })).toBeInTheDocument();
    expect(screen.getByRole("group", { name: "有货 1，异常 1" })).toBeInTheDocument();
    expect(screen.getByText("触发风控的门店会单独冷却；其他门店继续监控，不会被一起暂停。")).toBeInTheDocument();
    expect(screen.getByText("冷却门店会在冷却期结束后自动重试；未查到不代表无货。")).toBeInTheDocument();
    expect(within(rows[1] as HTMLElement).getByText("查看原因")).toBeInTheDocument();
    expect(within(rows[0] as HTMLElement).queryByText("查看原因")).toBeNull();
  });

  it("explains problems without a cooling store differently, and shows no band without problems", async () => {
    let list = [makeTarget("R1", "一", { status: "查询失败" })];
    setup({}, () => makeState({ items: list }));
    await advance(0);
    expect(screen.getByText("部分查询未获得有效库存，请查看该行原因。")).toBeInTheDocument();
    list = [makeTarget("R1", "一", { status: "门店维护中" })];
    await advance(800);
    expect(screen.queryByText("部分查询未获得有效库存，请查看该行原因。")).toBeNull();
  });

  it("opens a store's product page, removes one item and clears the list", async () => {
    const { calls, user } = setup(
      { OpenPurchase: () => null, RemoveTarget: () => null, ClearTargets: () => null },
      () => makeState({ items }),
    );
    await advance(0);
    await user.click(screen.getByRole("button", { name: "天环广场" }));
    await advance(0);
    expect(callsOf(calls, "OpenPurchase")).toEqual([["cn:R577:A"]]);
    await user.click(screen.getByRole("button", { name: "移除 天环广场" }));
    await advance(0);
    expect(callsOf(calls, "RemoveTarget")).toEqual([["cn:R577:A"]]);
    await user.click(screen.getByRole("button", { name: "清空列表" }));
    await advance(0);
    expect(callsOf(calls, "ClearTargets")).toHaveLength(1);
  });

  it("shows the run log newest first, or a hint without lines", async () => {
    let logs = [
      { time: "10:00:01", message: "开始监控" },
      { time: "10:00:05", message: "深圳万象城：无货" },
    ];
    const { user } = setup({}, () => makeState({ logs: [] }));
    await advance(0);
    expect(screen.queryByRole("log")).toBeNull();
    await user.click(screen.getByRole("button", { name: "查看运行日志" }));
    await advance(0);
    expect(screen.getByRole("log")).toHaveTextContent("开始监控后显示查询记录。");
    installFakeDesktop({ GetState: () => makeState({ logs }), GetCatalog: () => makeCatalog() });
    await advance(800);
    const lines = within(screen.getByRole("log")).getAllByRole("listitem");
    expect(lines.map((l) => l.textContent)).toEqual(["10:00:05深圳万象城：无货", "10:00:01开始监控"]);
    logs = [];
    await user.click(screen.getByRole("button", { name: "收起运行日志" }));
    await advance(0);
    expect(screen.queryByRole("log")).toBeNull();
  });
});

describe("a paused list and the start button's second line", () => {
  const cooled = (id: string, name: string) =>
    makeTarget(id, name, {
      id: `cn:${id}:A`,
      status: "触发风控，冷却中，稍后再尝试",
      checkedAt: "2026-09-20T10:15:30+08:00",
      detail: "HTTP 541；仅该门店冷却 60 秒，其他门店继续监控",
    });

  it("keeps the countdown in a part of its own beside the phase", async () => {
    const base = new Date("2026-09-20T10:00:00+08:00").getTime();
    vi.useFakeTimers({ now: base });
    installFakeDesktop({
      GetState: () =>
        makeState({ running: true, phase: "部分门店冷却中，其他门店继续监控", nextAt: base + 12_000, items: [] }),
      GetCatalog: () => makeCatalog(),
      RefreshCatalog: () => makeCatalog(),
    });
    render(<App />);
    await advance(0);
    const button = screen.getByRole("button", { name: /暂停监控/ });
    // The phase may be cut; the seconds are drawn apart from it and never are.
    expect(within(button).getByText("部分门店冷却中，其他门店继续监控")).toBeInTheDocument();
    expect(within(button).getByText("· 12 秒后重试")).toBeInTheDocument();
    expect(within(button).getByTitle("部分门店冷却中，其他门店继续监控 · 12 秒后重试")).toBeInTheDocument();
  });

  it("says that a paused list shows the last results, and drops the running texts", async () => {
    let state = makeState({
      running: true,
      phase: "部分门店冷却中，其他门店继续监控",
      items: [
        cooled("R484", "天环广场"),
        makeTarget("R577", "深圳万象城", { id: "cn:R577:A", status: "无货", checkedAt: "2026-09-20T10:15:31+08:00" }),
      ],
    });
    const { user } = setup({}, () => state);
    await advance(0);
    expect(screen.getByText("触发风控的门店会单独冷却；其他门店继续监控，不会被一起暂停。")).toBeInTheDocument();
    state = { ...state, running: false, phase: "发现有货，已暂停" };
    await advance(800);
    const start = screen.getByRole("button", { name: "开始监控" });
    expect(start).toHaveAccessibleDescription("上次结果 · 发现有货，已暂停");
    expect(screen.queryByText(/其他门店继续监控/)).toBeNull();
    expect(screen.queryByText("冷却中")).toBeNull();
    expect(screen.getByText("监控已暂停，列表为上次查询的结果。")).toBeInTheDocument();
    const row = screen.getByRole("row", { name: /天环广场/ });
    expect(row).toHaveTextContent("🧊触发风控");
    await user.click(within(row).getByText("查看原因"));
    expect(within(row).getByText("HTTP 541")).toBeVisible();
  });

  it("says that every store waits when every store cools", async () => {
    setup({}, () =>
      makeState({
        running: true,
        phase: "触发风控，冷却中，稍后再尝试",
        nextAt: Date.now() + 60_000,
        items: [cooled("R484", "天环广场"), cooled("R577", "深圳万象城")],
      }),
    );
    await advance(0);
    expect(screen.getByText("所有门店都触发风控，正在冷却；冷却期结束后会自动重试。")).toBeInTheDocument();
    expect(screen.queryByText(/其他门店继续监控/)).toBeNull();
    expect(screen.getAllByText("HTTP 541；冷却 60 秒")).toHaveLength(2);
  });

  it("shows no second line before the first results", async () => {
    setup({}, () => makeState({ items: [makeTarget("R577", "深圳万象城")] }));
    await advance(0);
    expect(screen.getByRole("button", { name: "开始监控" })).not.toHaveAccessibleDescription();
    expect(screen.queryByText(/上次结果/)).toBeNull();
  });
});

describe("the rows over many rounds", () => {
  it("keeps an opened reason open while the row passes through a status without one", async () => {
    const failed = makeTarget("R484", "天环广场", { id: "cn:R484:A", status: "查询失败", detail: "HTTP 500" });
    let state = makeState({ running: true, phase: "正在查询", items: [failed] });
    const { user } = setup({}, () => state);
    await advance(0);
    await user.click(screen.getByText("查看原因"));
    expect(screen.getByText("HTTP 500")).toBeVisible();
    state = { ...state, items: [{ ...failed, status: "查询中", detail: "" }] };
    await advance(800);
    expect(screen.queryByText("查看原因")).toBeNull();
    state = { ...state, items: [{ ...failed, detail: "HTTP 502" }] };
    await advance(800);
    expect(screen.getByText("HTTP 502")).toBeVisible();
    // Closing it is remembered the same way.
    await user.click(screen.getByText("查看原因"));
    state = { ...state, items: [{ ...failed, status: "查询中", detail: "" }] };
    await advance(800);
    state = { ...state, items: [failed] };
    await advance(800);
    expect(screen.getByText("HTTP 500")).not.toBeVisible();
  });

  it("names two rows of one store by their products, and says what a store name opens", async () => {
    const duo = makeTarget("R577", "深圳万象城", { id: "cn:R577:A" });
    const other = makeTarget("R577", "深圳万象城", {
      id: "cn:R577:B",
      product: { Title: "iPhone 17 256GB 黑色", Type: "A", Code: "MG001CH/A", PurchasePath: "" },
    });
    const single = makeTarget("R484", "天环广场", { id: "cn:R484:A" });
    setup({}, () => makeState({ items: [duo, other, single] }));
    await advance(0);
    expect(screen.getByRole("button", { name: "移除 深圳万象城 iPhone Duo 256GB 深空黑" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "移除 深圳万象城 iPhone 17 256GB 黑色" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "深圳万象城 iPhone 17 256GB 黑色" })).toHaveAccessibleDescription(
      "打开商品页",
    );
    expect(screen.getByRole("button", { name: "移除 天环广场" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "天环广场" })).toHaveAccessibleDescription("打开商品页");
    expect(screen.getByRole("heading", { name: "关注的门店" }).parentElement).toHaveTextContent("3 项监控");
  });
});

describe("long lists", () => {
  const many = (n: number) =>
    Array.from({ length: n }, (_, i) => makeTarget(`R${i}`, `门店${i}`, { id: `cn:R${i}:A` }));

  it("says how long a round takes when an add makes it longer than five minutes", async () => {
    let list = many(90);
    const { user } = setup({ AddTargets: () => 3 }, () => makeState({ items: list }));
    await advance(0);
    await user.click(screen.getByRole("button", { name: "添加到监控列表" }));
    await advance(0);
    expect(screen.getByRole("status")).toHaveTextContent(/^已添加 3 项监控$/);
    list = many(110);
    await user.click(screen.getByRole("button", { name: "添加到监控列表" }));
    await advance(0);
    expect(screen.getByRole("status")).toHaveTextContent("已添加 3 项监控；列表共 110 家门店，每轮约需 6 分钟");
  }, 60_000);

  it("shows a running round's progress", async () => {
    setup({}, () => makeState({ running: true, phase: "正在查询", roundDone: 4, roundTotal: 275, items: many(3) }));
    await advance(0);
    expect(screen.getByRole("button", { name: /暂停监控/ })).toHaveTextContent("正在查询 · 第 5 / 275 家");
  });

  it("undoes a clear once from its toast", async () => {
    const other = makeTarget("R484", "天环广场", {
      id: "cn:R484:B",
      product: { Title: "iPhone 17 256GB 黑色", Type: "A", Code: "MG001CH/A", PurchasePath: "" },
    });
    let list = [...many(2), other];
    const { calls, user } = setup(
      {
        ClearTargets: () => {
          list = [];
          return null;
        },
        AddTargets: (_area, stores) => stores.length,
      },
      () => makeState({ items: list }),
    );
    await advance(0);
    await user.click(screen.getByRole("button", { name: "清空列表" }));
    await advance(0);
    expect(screen.getByRole("status")).toHaveTextContent("已清空 3 项监控");
    await user.click(screen.getByRole("button", { name: "撤销" }));
    await advance(0);
    expect(callsOf(calls, "AddTargets")).toEqual([
      ["cn", ["R0", "R1"], "MD256BK/A"],
      ["cn", ["R484"], "MG001CH/A"],
    ]);
    expect(screen.queryByRole("button", { name: "撤销" })).toBeNull();
  });
});

describe("the header", () => {
  it("runs OpenFeedback and names its buttons", async () => {
    const { calls, user } = setup({ OpenFeedback: () => null });
    await advance(0);
    await user.click(screen.getByRole("button", { name: "问题反馈" }));
    await advance(0);
    expect(callsOf(calls, "OpenFeedback")).toHaveLength(1);
    for (const name of ["库存统计", "使用说明", "配置与迁移", "到货提醒配置"]) {
      expect(screen.getByRole("button", { name })).toBeInTheDocument();
    }
    expect(screen.getByRole("img", { name: "Corvanto 微博头像" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("墨川听潮 2026");
  });
});

describe("polling", () => {
  it("redraws nothing for an unchanged poll, and redraws for a changed one", async () => {
    vi.useFakeTimers();
    let status = "无货";
    const snapshot = () =>
      makeState({
        running: true,
        phase: "正在查询",
        items: Array.from({ length: 60 }, (_, i) =>
          makeTarget(`R${i}`, `门店${i}`, { id: `cn:R${i}:A`, status: i === 7 ? status : "无货" }),
        ),
        logs: Array.from({ length: 100 }, (_, i) => ({ time: "10:00:00", message: `第 ${i} 行` })),
      });
    installFakeDesktop({ GetState: snapshot, GetCatalog: () => makeCatalog(), RefreshCatalog: () => makeCatalog() });
    let commits = 0;
    render(
      <Profiler id="page" onRender={() => commits++}>
        <App />
      </Profiler>,
    );
    await advance(0);
    await advance(800);
    commits = 0;
    await advance(800 * 3);
    expect(commits).toBe(0);
    status = "有货";
    await advance(800);
    expect(commits).toBeGreaterThan(0);
    // The header row, then the items in order.
    expect(screen.getAllByRole("row")[8]).toHaveTextContent("门店7");
    expect(screen.getAllByRole("row")[8]).toHaveTextContent("有货");
  }, 30_000);
});
