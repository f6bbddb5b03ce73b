import { describe, expect, it } from "vitest";

import { makeCatalog, makeProduct, makeStore } from "@/testing/fake-desktop";

import {
  choicesFor,
  defaultSelection,
  INITIAL_SELECTION,
  keepIfSame,
  sorted,
  storesToAdd,
  withCapacity,
  withModel,
} from "./selection";

describe("sorted", () => {
  it("drops duplicates and empty texts and orders by pinyin", () => {
    // The zh-CN collation puts Chinese before Latin text.
    expect(sorted(["上海", "", "广东", "北京", "广东", "Zürich", "apple"])).toEqual([
      "北京",
      "广东",
      "上海",
      "apple",
      "Zürich",
    ]);
  });
});

describe("defaultSelection", () => {
  const noDuo = makeCatalog({
    products: [makeProduct("iPhone 17", "256GB", "黑色", "A1"), makeProduct("iPhone Air", "1TB", "白色", "B1")],
  });
  const noGuangdong = makeCatalog({ stores: [makeStore("R320", "三里屯", "北京", "北京")] });
  it.each([
    [
      "prefers iPhone Duo and 广东 in cn",
      makeCatalog(),
      "cn",
      { model: "iPhone Duo", capacity: "512GB", code: "MD512BK/A", province: "广东" },
    ],
    [
      "takes the first product's model without iPhone Duo",
      noDuo,
      "cn",
      { model: "iPhone 17", capacity: "256GB", code: "A1", province: "广东" },
    ],
    [
      "leaves every product field empty for an empty catalog",
      makeCatalog({ products: [], stores: [] }),
      "cn",
      { model: "", capacity: "", code: "", province: "" },
    ],
    ["starts with every province in cn without a store in 广东", noGuangdong, "cn", { province: "" }],
    ["starts with every province in other areas", makeCatalog(), "hk", { province: "" }],
  ])("%s", (_, catalog, area, expected) => {
    const s = defaultSelection(catalog, area);
    expect(s).toMatchObject({ ...expected, area, city: "", store: "" });
  });
});

describe("selection changes and choices", () => {
  const catalog = makeCatalog();

  it("a model brings its first product's capacity and part; a capacity its first part", () => {
    const s = withModel(INITIAL_SELECTION, catalog.products, "iPhone 17");
    expect(s).toMatchObject({ model: "iPhone 17", capacity: "256GB", code: "MG001CH/A" });
    const t = withCapacity({ ...s, model: "iPhone Duo" }, catalog.products, "256GB");
    expect(t).toMatchObject({ capacity: "256GB", code: "MD256BK/A" });
    expect(withModel(s, catalog.products, "无此型号")).toMatchObject({ capacity: "", code: "" });
  });

  it("offers sorted models, capacities, provinces and cities and colours in catalog order", () => {
    const twice = makeCatalog({
      products: [...catalog.products, makeProduct("iPhone Duo", "256GB", "深空黑", "MD256BK/B")],
    });
    const c = choicesFor(twice, { ...INITIAL_SELECTION, model: "iPhone Duo", capacity: "256GB" });
    expect(c.models).toEqual(["Apple Watch Ultra", "iPhone 17", "iPhone Duo"]);
    expect(c.capacities).toEqual(["256GB", "512GB"]);
    expect(c.colours.map((p) => p.Code)).toEqual(["MD256BK/A", "MD256WH/A", "MD256BK/B"]);
    expect(c.provinces).toEqual(["北京", "广东", "上海"]);
    expect(c.cities).toEqual(["北京", "广州", "上海", "深圳"]);
  });

  it.each([
    ["every store", "", "", ["R761", "R577", "R639", "R320", "R401"]],
    ["a province", "广东", "", ["R761", "R577", "R639"]],
    ["a province and city", "广东", "广州", ["R577", "R639"]],
    ["a city alone", "", "北京", ["R320"]],
  ])("stores in range of %s keep catalog order", (_, province, city, numbers) => {
    const c = choicesFor(catalog, { ...INITIAL_SELECTION, province, city });
    expect(c.storesInRange.map((s) => s.StoreNumber)).toEqual(numbers);
    expect(storesToAdd({ ...INITIAL_SELECTION, province, city }, c.storesInRange)).toEqual(numbers);
  });

  it("adds only the chosen store when one is chosen", () => {
    const c = choicesFor(catalog, { ...INITIAL_SELECTION, province: "广东" });
    expect(storesToAdd({ ...INITIAL_SELECTION, province: "广东", store: "R577" }, c.storesInRange)).toEqual(["R577"]);
  });
});

describe("keepIfSame", () => {
  it("keeps the current catalog for an equal answer and takes a different one", () => {
    const current = makeCatalog();
    expect(keepIfSame(current, makeCatalog())).toBe(current);
    const other = makeCatalog({ stores: makeCatalog().stores.slice(1) });
    expect(keepIfSame(current, other)).toBe(other);
  });
});
