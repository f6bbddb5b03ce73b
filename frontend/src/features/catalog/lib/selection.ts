// The selection over a catalog: its defaults, the choices each drop-down
// offers, and the stores a selection covers. Pure functions of the catalog.
import type { Catalog, ProductInfo, Store } from "@/lib/records";

export interface Selection {
  area: string;
  model: string;
  capacity: string;
  /** Part number of the chosen colour or style. */
  code: string;
  province: string;
  city: string;
  /** A store number; empty means every store in range. */
  store: string;
}

export const EMPTY_CATALOG: Catalog = { areas: [], stores: [], products: [] };

export const INITIAL_SELECTION: Selection = {
  area: "cn",
  model: "",
  capacity: "",
  code: "",
  province: "",
  city: "",
  store: "",
};

/**
 * `next`, or `current` when both hold the same areas, stores and products:
 * a catalog received again unchanged (the local one after a failed refresh,
 * say) then redraws nothing.
 */
export function keepIfSame(current: Catalog, next: Catalog): Catalog {
  if (current === next) return current;
  return JSON.stringify(current) === JSON.stringify(next) ? current : next;
}

const PREFERRED_MODEL = "iPhone Duo";
const PREFERRED_PROVINCE = "广东";

const collator = new Intl.Collator("zh-CN");

/** Duplicates and empty texts removed, in the zh-CN collation (pinyin order for Chinese). */
export function sorted(values: Iterable<string>): string[] {
  const unique = new Set<string>();
  for (const v of values) if (v !== "") unique.add(v);
  return [...unique].sort(collator.compare);
}

function firstWithModel(products: ProductInfo[], model: string): ProductInfo | undefined {
  return products.find((p) => p.Model === model);
}

/** The selection a freshly loaded catalog of `area` starts with. */
export function defaultSelection(catalog: Catalog, area: string): Selection {
  const products = catalog.products;
  const model = products.some((p) => p.Model === PREFERRED_MODEL) ? PREFERRED_MODEL : (products[0]?.Model ?? "");
  const first = firstWithModel(products, model);
  const province =
    area === "cn" && catalog.stores.some((s) => s.Province === PREFERRED_PROVINCE) ? PREFERRED_PROVINCE : "";
  return {
    area,
    model,
    capacity: first?.Capacity ?? "",
    code: first?.Code ?? "",
    province,
    city: "",
    store: "",
  };
}

/** A new model brings the capacity and part of its first product. */
export function withModel(selection: Selection, products: ProductInfo[], model: string): Selection {
  const first = firstWithModel(products, model);
  return { ...selection, model, capacity: first?.Capacity ?? "", code: first?.Code ?? "" };
}

/** A new capacity brings the part of the first product of that model and capacity. */
export function withCapacity(selection: Selection, products: ProductInfo[], capacity: string): Selection {
  const first = products.find((p) => p.Model === selection.model && p.Capacity === capacity);
  return { ...selection, capacity, code: first?.Code ?? "" };
}

export interface Choices {
  models: string[];
  capacities: string[];
  /** In catalog order, neither merged nor sorted. */
  colours: ProductInfo[];
  provinces: string[];
  cities: string[];
  /** In catalog order. */
  storesInRange: Store[];
}

export function choicesFor(catalog: Catalog, selection: Selection): Choices {
  const { products, stores } = catalog;
  const { model, capacity, province, city } = selection;
  return {
    models: sorted(products.map((p) => p.Model)),
    capacities: sorted(products.filter((p) => p.Model === model).map((p) => p.Capacity)),
    colours: products.filter((p) => p.Model === model && p.Capacity === capacity),
    provinces: sorted(stores.map((s) => s.Province)),
    cities: sorted(stores.filter((s) => province === "" || s.Province === province).map((s) => s.City)),
    storesInRange: stores.filter(
      (s) => (province === "" || s.Province === province) && (city === "" || s.City === city),
    ),
  };
}

/** The store numbers an add sends: the chosen store, else every store in range. */
export function storesToAdd(selection: Selection, storesInRange: Store[]): string[] {
  return selection.store !== "" ? [selection.store] : storesInRange.map((s) => s.StoreNumber);
}

/** Watches are measured by size and style instead of capacity and colour. */
export function isWatch(model: string): boolean {
  return model.includes("Watch");
}
