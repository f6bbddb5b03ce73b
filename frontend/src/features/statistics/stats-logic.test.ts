import { afterAll, describe, expect, it } from "vitest";

import {
  areaName,
  barHeight,
  beijingDateTime,
  beijingTime,
  beijingToday,
  columnName,
  freshFilters,
  peakHour,
  previewAlign,
  previewTitle,
  readDocument,
  withFilter,
} from "./stats-logic";

const zone = process.env.TZ;
afterAll(() => {
  process.env.TZ = zone;
});

describe("today in Beijing", () => {
  // The computer's own zone is a day behind (UTC−10) or ahead (UTC+14) of
  // Beijing (UTC+8) around these instants.
  it.each([
    ["Pacific/Honolulu", 600, "2026-09-10T15:59:59Z", "2026-09-10"],
    ["Pacific/Honolulu", 600, "2026-09-10T16:00:00Z", "2026-09-11"],
    ["Pacific/Honolulu", 600, "2026-12-31T16:00:00Z", "2027-01-01"],
    ["Pacific/Kiritimati", -840, "2026-09-10T15:59:59Z", "2026-09-10"],
    ["Pacific/Kiritimati", -840, "2026-09-10T10:30:00Z", "2026-09-10"],
    ["Pacific/Kiritimati", -840, "2026-02-28T16:00:00Z", "2026-03-01"],
  ])("in %s at %s", (tz, offset, instant, want) => {
    process.env.TZ = tz;
    const now = new Date(instant);
    expect(now.getTimezoneOffset()).toBe(offset);
    expect(beijingToday(now)).toBe(want);
    expect(freshFilters(beijingToday(now)).date).toBe(want);
  });

  it("shows times in Beijing whatever the computer's zone", () => {
    process.env.TZ = "Pacific/Honolulu";
    expect(beijingTime("2026-09-10T03:04:05Z")).toBe("11:04:05");
    expect(beijingTime("2026-09-10T23:30:00+08:00")).toBe("23:30:00");
    expect(beijingDateTime("2026-09-10T16:00:01Z")).toBe("2026/09/11 00:00:01");
    expect(beijingDateTime("")).toBe("暂无");
    expect(beijingDateTime(undefined)).toBe("暂无");
    expect(beijingTime("not a time")).toBe("not a time");
  });
});

describe("filters", () => {
  const base = { ...freshFilters("2026-09-10"), city: "上海", model: "iPhone 18 Pro" };
  it.each([
    ["date", "2026-09-09"],
    ["area", "hk"],
    ["model", ""],
    ["capacity", "256GB"],
    ["color", "深蓝色"],
    ["recent", "1"],
  ] as const)("setting %s clears the city", (key, value) => {
    const next = withFilter(base, key, value);
    expect(next[key]).toBe(value);
    expect(next.city).toBe("");
  });

  it("setting the city changes only the city", () => {
    expect(withFilter(base, "city", "北京")).toEqual({ ...base, city: "北京" });
  });

  it("has exactly the seven keys", () => {
    expect(Object.keys(freshFilters("2026-09-10")).sort()).toEqual([
      "area",
      "capacity",
      "city",
      "color",
      "date",
      "model",
      "recent",
    ]);
  });
});

describe("chart and names", () => {
  it.each([
    [[0, 3, 5, 5, 2], 2],
    [[7, 1, 7], 0],
    [Array(24).fill(0), 0],
    [[], -1],
  ])("peak hour of %j is %i", (hourly, want) => {
    expect(peakHour(hourly)).toBe(want);
  });

  it("draws bars of count ÷ max × 88 px, at least 1 px", () => {
    expect(barHeight(10, [10, 5, 0])).toBe(88);
    expect(barHeight(5, [10, 5, 0])).toBe(44);
    expect(barHeight(0, [10, 5, 0])).toBe(1);
    expect(barHeight(0, Array(24).fill(0))).toBe(1);
    expect(barHeight(1, [1000, 1])).toBe(1);
  });

  it("names the columns and previews", () => {
    expect(columnName(0, 3)).toBe("0 点至 1 点：3 条，查看预览");
    expect(columnName(23, 0)).toBe("23 点至 24 点：0 条，查看预览");
    expect(previewTitle(8, 5)).toBe("08:00–09:00 · 5 条");
    expect(previewTitle(23, 0)).toBe("23:00–24:00 · 0 条");
    expect([0, 3, 4, 19, 20, 23].map(previewAlign)).toEqual(["start", "start", "center", "center", "end", "end"]);
  });

  it("maps area codes to names and shows unknown codes as they are", () => {
    expect(["cn", "hk", "jp", "sg", "us", "uk", "au", "kr"].map(areaName)).toEqual([
      "中国大陆",
      "香港",
      "日本",
      "新加坡",
      "美国",
      "英国",
      "澳大利亚",
      "kr",
    ]);
  });

  it("reads a sparse document without failing", () => {
    const doc = readDocument({ total: 2, hourly: [1, 1], cities: [{ city: "上海", count: 2 }] });
    expect(doc.hourly).toHaveLength(24);
    expect(doc.hourly_products).toHaveLength(24);
    expect(doc.products).toEqual([]);
    expect(doc.cities[0]).toMatchObject({ city: "上海", count: 2, products: [], last_at: "" });
    expect(doc.options).toEqual({ model: [], area: [], color: [], capacity: [] });
  });

  const product = { model: "iPhone 18 Pro", color: "深蓝色", capacity: "256GB", count: 6 };
  const cityProduct = { ...product, stores: ["上海-环球港"], last_at: "2026-09-10T06:30:00Z" };
  it.each<[string, unknown, object]>([
    ["in the service's form", cityProduct, cityProduct],
    ["without a time", { ...product, stores: [] }, { ...product, stores: [], last_at: undefined }],
    ["with a null time", { ...cityProduct, last_at: null }, { ...cityProduct, last_at: undefined }],
    ["with a count as text", { ...cityProduct, count: "6" }, cityProduct],
    [
      "with a store number",
      { ...cityProduct, stores: ["上海-环球港", 7] },
      { ...cityProduct, stores: ["上海-环球港", "7"] },
    ],
    [
      "with missing texts and a bad count",
      { count: "x", stores: "上海" },
      { model: "", color: "", capacity: "", count: 0, stores: [], last_at: undefined },
    ],
  ])("reads a city's product %s", (_, raw, want) => {
    const doc = readDocument({
      cities: [{ city: "上海", products: [raw] }],
      products: [raw],
      hourly_products: [[raw]],
    });
    expect(doc.cities[0]!.products).toEqual([want]);
    // The same in a city that is itself in the service's form.
    const city = { area: "cn", city: "上海", stores: 1, count: 6, last_at: "2026-09-10T06:30:00Z" };
    expect(readDocument({ cities: [{ ...city, products: [raw] }] }).cities[0]).toEqual({ ...city, products: [want] });
    const { model, color, capacity, count } = want as typeof product;
    expect(doc.products[0]).toMatchObject({ model, color, capacity, count });
    expect(doc.hourly_products[0]![0]).toMatchObject({ model, color, capacity, count });
  });

  it("reads a time without a zone in the computer's zone, also after the zone changed", () => {
    process.env.TZ = "Asia/Tokyo";
    expect(beijingTime("2026-09-10T09:00:00")).toBe("08:00:00");
    process.env.TZ = "UTC";
    expect(beijingTime("2026-09-10T09:00:00")).toBe("17:00:00");
    expect(beijingTime("2026-09-10T09:00:00Z")).toBe("17:00:00");
    process.env.TZ = "Asia/Tokyo";
    expect(beijingTime("2026-09-10T09:00:00Z")).toBe("17:00:00");
  });
});
