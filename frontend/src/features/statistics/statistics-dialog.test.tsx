import { fireEvent, screen, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { advance, renderInPage } from "@/testing/dialog-harness";
import { user } from "@/testing/timers";
import { deferred, installFakeDesktop, makeState } from "@/testing/fake-desktop";

import { StatisticsDialog } from "./statistics-dialog";

// jsdom renders a whole statistics document slowly on a shared machine.
vi.setConfig({ testTimeout: 30_000 });

type Doc = Record<string, unknown>;

function hours(values: Record<number, number>): number[] {
  return Array.from({ length: 24 }, (_, h) => values[h] ?? 0);
}

const SEEDED: Doc = {
  total: 9,
  city_count: 2,
  hourly: hours({ 9: 4, 14: 4, 21: 1 }),
  hourly_products: Array.from({ length: 24 }, (_, h) =>
    h === 9 ? [{ model: "iPhone 18 Pro", color: "深蓝色", capacity: "256GB", count: 4 }] : [],
  ),
  products: [
    { model: "iPhone 18 Pro", color: "深蓝色", capacity: "256GB", count: 6 },
    { model: "iPhone Duo", color: "白色", capacity: "128GB", count: 3 },
  ],
  cities: [
    {
      area: "cn",
      city: "上海",
      stores: 2,
      count: 6,
      last_at: "2026-09-10T06:30:00Z",
      products: [
        {
          model: "iPhone 18 Pro",
          color: "深蓝色",
          capacity: "256GB",
          count: 6,
          stores: ["上海-环球港", "上海-南京东路"],
          last_at: "2026-09-10T06:30:00Z",
        },
      ],
    },
    { area: "kr", city: "首尔", stores: 1, count: 3, last_at: "2026-09-10T01:02:03Z", products: [] },
  ],
  latest_at: "2026-09-10T06:30:00Z",
  options: { model: ["iPhone 18 Pro", "iPhone Duo"], area: ["cn", "hk", "kr"], color: ["深蓝色"], capacity: ["256GB"] },
};

const EMPTY: Doc = {
  total: 0,
  city_count: 0,
  hourly: hours({}),
  hourly_products: Array.from({ length: 24 }, () => []),
  products: [],
  cities: [],
  latest_at: "",
  options: { model: [], area: [], color: [], capacity: [] },
};

function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        库存统计
      </button>
      <StatisticsDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}

type Answer = Doc | Error | Promise<Doc>;
let answers: Answer[];
let queries: Record<string, string>[];

function setup() {
  queries = [];
  return installFakeDesktop({
    GetState: () => makeState(),
    GetStockStatistics: (filters) => {
      queries.push(filters);
      const next = answers.length > 1 ? answers.shift()! : answers[0]!;
      if (next instanceof Error) return Promise.reject(next);
      return next;
    },
  });
}

async function openStats(u: ReturnType<typeof user>) {
  await u.click(screen.getByRole("button", { name: "库存统计" }));
  await advance(0);
  return screen.getByRole("dialog", { name: "库存统计" });
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  // 2026-09-10 23:30 in Beijing: still the 10th there.
  vi.setSystemTime(new Date("2026-09-10T15:30:00Z"));
  answers = [SEEDED];
});

describe("the statistics dialog", () => {
  it("opens fresh with today's Beijing date and shows the seeded document", async () => {
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    const dialog = await openStats(u);
    expect(screen.getByRole("button", { name: "关闭库存统计" })).toHaveFocus();
    expect(queries).toEqual([
      { date: "2026-09-10", area: "", model: "", capacity: "", color: "", city: "", recent: "" },
    ]);
    const date = screen.getByLabelText("统计日期");
    expect(date).toHaveValue("2026-09-10");
    expect(date).toHaveAttribute("max", "2026-09-10");
    expect(dialog).toHaveTextContent("9条有货检测记录");
    expect(dialog).toHaveTextContent("2个城市有记录");
    // 9 and 14 share the largest count: the earlier hour is named.
    expect(dialog).toHaveTextContent("9 点记录最多");
    const chart = screen.getByRole("group", { name: "每小时检测记录数量" });
    expect(within(chart).getAllByRole("button")).toHaveLength(24);
    expect(within(chart).getByRole("button", { name: "9 点至 10 点：4 条，查看预览" })).toBeInTheDocument();
    expect(within(chart).getByText("20时")).toBeInTheDocument();
    expect(within(chart).queryByText("21时")).toBeNull();

    const cities = within(dialog).getAllByRole("button", { name: /^0\d/ });
    expect(cities.map((c) => c.textContent?.slice(0, 4))).toEqual(["01上海", "02首尔"]);
    expect(cities[0]).toHaveTextContent("中国大陆 · 2 家门店有记录");
    expect(cities[0]).toHaveTextContent("6 条 · 上海-环球港、上海-南京东路 · 最近 14:30:00");
    expect(cities[1]).toHaveTextContent("kr · 1 家门店有记录");
    expect(cities[1]).toHaveTextContent("最近 09:02:03");
    expect(dialog).toHaveTextContent("检测到的机型");
    expect(dialog).toHaveTextContent("每 5 分钟自动刷新 · 最近数据：2026/09/10 14:30:00");

    const area = screen.getByRole("combobox", { name: "统计地区" });
    expect(
      within(area)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["全部地区", "中国大陆", "香港", "kr"]);
    expect(within(screen.getByRole("combobox", { name: "统计型号" })).getAllByRole("option")[0]).toHaveTextContent(
      "全部型号",
    );
    expect(screen.getByRole("button", { name: "当日累计" })).toHaveAttribute("aria-pressed", "true");
  });

  it("shows a column's preview on focus", async () => {
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    await openStats(u);
    fireEvent.focus(screen.getByRole("button", { name: "9 点至 10 点：4 条，查看预览" }));
    const preview = screen.getByRole("tooltip");
    expect(preview).toHaveTextContent("09:00–10:00 · 4 条");
    expect(preview).toHaveTextContent("iPhone 18 Pro深蓝色 · 256GB · 4 条");
    fireEvent.focus(screen.getByRole("button", { name: "23 点至 24 点：0 条，查看预览" }));
    expect(screen.getByRole("tooltip")).toHaveTextContent("23:00–24:00 · 0 条该小时暂无有货检测记录");
  });

  it("filters by a city, and a new date or period clears it", async () => {
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    await openStats(u);
    await u.click(screen.getByRole("button", { name: /^01上海/ }));
    await advance(0);
    expect(queries.at(-1)).toMatchObject({ city: "上海" });
    expect(screen.getByRole("button", { name: "上海 ×" })).toBeInTheDocument();

    await u.click(screen.getByRole("button", { name: "最近 1 小时" }));
    await advance(0);
    expect(queries.at(-1)).toMatchObject({ city: "", recent: "1" });
    expect(screen.queryByRole("button", { name: "上海 ×" })).toBeNull();

    await u.click(screen.getByRole("button", { name: /^02首尔/ }));
    await advance(0);
    await u.selectOptions(screen.getByRole("combobox", { name: "统计型号" }), "iPhone Duo");
    await advance(0);
    expect(queries.at(-1)).toMatchObject({ city: "", model: "iPhone Duo", recent: "1" });

    await u.click(screen.getByRole("button", { name: /^01上海/ }));
    await advance(0);
    fireEvent.change(screen.getByLabelText("统计日期"), { target: { value: "2026-09-09" } });
    await advance(0);
    expect(queries.at(-1)).toMatchObject({ city: "", date: "2026-09-09" });

    // Clearing the date input changes nothing.
    const before = queries.length;
    fireEvent.change(screen.getByLabelText("统计日期"), { target: { value: "" } });
    await advance(0);
    expect(queries).toHaveLength(before);

    // The city button clears the city and reloads.
    await u.click(screen.getByRole("button", { name: /^01上海/ }));
    await advance(0);
    await u.click(screen.getByRole("button", { name: "上海 ×" }));
    await advance(0);
    expect(queries.at(-1)).toMatchObject({ city: "", date: "2026-09-09", model: "iPhone Duo" });
  });

  it("shows an empty day", async () => {
    answers = [EMPTY];
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    const dialog = await openStats(u);
    expect(dialog).toHaveTextContent("0条有货检测记录");
    expect(dialog).toHaveTextContent("所选范围暂无记录");
    expect(dialog).toHaveTextContent("暂无记录，可切换日期或筛选条件查看。");
    expect(dialog).not.toHaveTextContent("检测到的机型");
    expect(dialog).toHaveTextContent("最近数据：暂无");
    const columns = within(screen.getByRole("group", { name: "每小时检测记录数量" })).getAllByRole("button");
    expect(columns).toHaveLength(24);
    for (const column of columns) {
      expect((column.firstElementChild as HTMLElement).style.height).toBe("1px");
    }
    await u.hover(columns[5]!);
    expect(screen.getByRole("tooltip")).toHaveTextContent("该小时暂无有货检测记录");
  });

  it("empties the options after a failure and brings them back with the next success", async () => {
    answers = [SEEDED, new Error("统计暂时无法连接，请稍后刷新"), SEEDED];
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    await openStats(u);
    await u.selectOptions(screen.getByRole("combobox", { name: "统计地区" }), "hk");
    await advance(0);
    expect(screen.getByRole("alert")).toHaveTextContent("统计暂时无法连接，请稍后刷新");
    expect(within(screen.getByRole("combobox", { name: "统计地区" })).getAllByRole("option")).toHaveLength(1);
    expect(screen.queryByRole("group", { name: "每小时检测记录数量" })).toBeNull();

    await u.click(screen.getByRole("button", { name: "刷新" }));
    await advance(0);
    // The filters kept their values.
    expect(queries.at(-1)).toMatchObject({ area: "hk" });
    expect(within(screen.getByRole("combobox", { name: "统计地区" })).getAllByRole("option")).toHaveLength(4);
    expect(screen.getByRole("combobox", { name: "统计地区" })).toHaveValue("hk");
  });

  it("drops a superseded answer and shows the loading line meanwhile", async () => {
    const slow = deferred<Doc>();
    answers = [SEEDED, slow.promise, EMPTY];
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    await openStats(u);
    await u.click(screen.getByRole("button", { name: "最近 1 小时" }));
    expect(screen.getByRole("status")).toHaveTextContent("正在载入统计…");
    expect(screen.getByRole("button", { name: "刷新" })).toBeDisabled();
    // Options of the previous document still fill the drop-downs, and the
    // document stays on screen while the reload runs.
    expect(within(screen.getByRole("combobox", { name: "统计型号" })).getAllByRole("option")).toHaveLength(3);
    expect(screen.getByRole("heading", { name: /^城市排行/ }).closest("[aria-busy]")).toHaveAttribute(
      "aria-busy",
      "true",
    );
    await u.click(screen.getByRole("button", { name: "当日累计" }));
    await advance(0);
    expect(screen.getByRole("dialog")).toHaveTextContent("所选范围暂无记录");
    slow.resolve(SEEDED);
    await advance(0);
    expect(screen.getByRole("dialog")).toHaveTextContent("所选范围暂无记录");
  });

  it("drops an answer that arrives after closing and starts afresh on reopening", async () => {
    const slow = deferred<Doc>();
    answers = [SEEDED, slow.promise, SEEDED];
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    await openStats(u);
    await u.click(screen.getByRole("button", { name: /^01上海/ }));
    await u.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    slow.resolve(EMPTY);
    await advance(0);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "库存统计" })).toHaveFocus();

    await openStats(u);
    expect(queries.at(-1)).toMatchObject({ city: "", recent: "" });
    expect(screen.getByRole("dialog")).toHaveTextContent("9 点记录最多");
    expect(screen.queryByRole("button", { name: "上海 ×" })).toBeNull();
  });

  it("refreshes every 5 minutes while open, and not after closing", async () => {
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    await openStats(u);
    expect(queries).toHaveLength(1);
    await advance(299_999);
    expect(queries).toHaveLength(1);
    await advance(1);
    expect(queries).toHaveLength(2);
    await advance(300_000);
    expect(queries).toHaveLength(3);
    await u.click(screen.getByRole("button", { name: "关闭库存统计" }));
    await advance(900_000);
    expect(queries).toHaveLength(3);
  });

  it("keeps the document and the reader's place on screen while a refresh runs", async () => {
    const slow = deferred<Doc>();
    answers = [SEEDED, slow.promise];
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    await openStats(u);
    const city = screen.getByRole("button", { name: /^01上海/ });
    city.focus();
    await advance(300_000);
    expect(screen.getByRole("status")).toHaveTextContent("正在载入统计…");
    expect(city).toBeInTheDocument();
    expect(city).toHaveFocus();
    expect(screen.getByRole("dialog")).toHaveTextContent("9 点记录最多");
    slow.resolve(SEEDED);
    await advance(0);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("button", { name: /^01上海/ })).toHaveFocus();
  });

  it("draws a long ranking in chunks until every city is shown", async () => {
    const cities = Array.from({ length: 130 }, (_, i) => ({
      area: "cn",
      city: `城市${i + 1}`,
      stores: 1,
      count: 200 - i,
      last_at: "2026-09-10T06:30:00Z",
      products: [],
    }));
    answers = [{ ...SEEDED, cities }];
    setup();
    const u = user();
    renderInPage(() => <Page />, { poll: false });
    await advance(0);
    const dialog = await openStats(u);
    const rows = () => within(dialog).getAllByRole("button", { name: /^\d{2,3}城市/ });
    expect(rows().length).toBeLessThan(130);
    expect(rows()[0]).toHaveTextContent("01城市1");
    for (let i = 0; i < 10 && rows().length < 130; i++) await advance(0);
    expect(rows()).toHaveLength(130);
    expect(rows()[129]).toHaveTextContent("130城市130");
  });
});
