// The pure parts of the statistics dialog: Beijing dates and times, the
// filter rules, and reading the service's document defensively.

export const BEIJING_ZONE = "Asia/Shanghai";
export const REFRESH_INTERVAL_MS = 300_000;
export const CHART_BAR_MAX_PX = 88;

export type FilterKey = "date" | "area" | "model" | "capacity" | "color" | "city" | "recent";
export type StatsFilters = Record<FilterKey, string>;

export interface ProductCount {
  model: string;
  color: string;
  capacity: string;
  count: number;
}

export interface CityProduct extends ProductCount {
  stores: string[];
  last_at?: string;
}

export interface CityEntry {
  area: string;
  city: string;
  stores: number;
  count: number;
  last_at: string;
  products: CityProduct[];
}

export interface StatsOptions {
  model: string[];
  area: string[];
  color: string[];
  capacity: string[];
}

/** The statistics document as the dialog reads it, normalised. */
export interface StatsDocument {
  total: number;
  city_count: number;
  hourly: number[];
  hourly_products: ProductCount[][];
  products: ProductCount[];
  cities: CityEntry[];
  latest_at: string;
  options: StatsOptions;
}

const dateParts = new Intl.DateTimeFormat("en-US", {
  timeZone: BEIJING_ZONE,
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
});

/** Today in Beijing time as year-month-day, whatever the computer's zone. */
export function beijingToday(now: Date = new Date()): string {
  const parts = Object.fromEntries(dateParts.formatToParts(now).map((p) => [p.type, p.value]));
  return `${parts.year}-${parts.month}-${parts.day}`;
}

/** Fresh filters: today, the whole day, nothing else chosen. */
export function freshFilters(today: string): StatsFilters {
  return { date: today, area: "", model: "", capacity: "", color: "", city: "", recent: "" };
}

/**
 * Sets one filter. Any filter but the city also clears the city: a new
 * date, area, model, colour, capacity or period shows all cities again.
 */
export function withFilter(filters: StatsFilters, key: FilterKey, value: string): StatsFilters {
  if (key === "city") return { ...filters, city: value };
  return { ...filters, [key]: value, city: "" };
}

export { areaName } from "@/lib/area-names";

/** The first hour with the largest count; -1 for an empty list. */
export function peakHour(hourly: readonly number[]): number {
  let best = -1;
  hourly.forEach((count, hour) => {
    if (best < 0 || count > (hourly[best] ?? 0)) best = hour;
  });
  return best;
}

/** Bar height in px: count ÷ max × 88 (max at least 1), at least 1 px. */
export function barHeight(count: number, hourly: readonly number[]): number {
  const max = Math.max(1, ...hourly);
  return Math.max(1, (count / max) * CHART_BAR_MAX_PX);
}

/** Where a column's preview is aligned, so that it stays inside the card. */
export function previewAlign(hour: number): "start" | "center" | "end" {
  if (hour <= 3) return "start";
  if (hour >= 20) return "end";
  return "center";
}

const two = (n: number) => String(n).padStart(2, "0");

/** The preview's first line: "08:00–09:00 · 5 条". */
export function previewTitle(hour: number, count: number): string {
  return `${two(hour)}:00–${two(hour + 1)}:00 · ${count} 条`;
}

/** The column's accessible name. */
export function columnName(hour: number, count: number): string {
  return `${hour} 点至 ${hour + 1} 点：${count} 条，查看预览`;
}

const timeFormat = new Intl.DateTimeFormat("zh-CN", {
  timeZone: BEIJING_ZONE,
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hourCycle: "h23",
});

const dateTimeFormat = new Intl.DateTimeFormat("zh-CN", {
  timeZone: BEIJING_ZONE,
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hourCycle: "h23",
});

function parseTime(text: string): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

// The ranking shows a time on every line, and a day's document repeats the
// same few times many times over: each text that names its zone is
// converted once (one without a zone is read in the computer's zone, which
// may change).
const shownTimes = new Map<string, string>();
const SHOWN_TIMES_KEPT = 2000;
const WITH_ZONE = /(?:Z|[+-]\d\d:?\d\d)$/i;

/** A date-time text as Beijing time of day (hh:mm:ss); unreadable text as it is. */
export function beijingTime(text: string): string {
  let shown = shownTimes.get(text);
  if (shown === undefined) {
    const date = parseTime(text);
    shown = date ? timeFormat.format(date) : text;
    if (WITH_ZONE.test(text)) {
      if (shownTimes.size >= SHOWN_TIMES_KEPT) shownTimes.clear();
      shownTimes.set(text, shown);
    }
  }
  return shown;
}

/** `latest_at` as Beijing date and time, "暂无" when empty. */
export function beijingDateTime(text: string | undefined | null): string {
  if (!text) return "暂无";
  const date = parseTime(text);
  return date ? dateTimeFormat.format(date) : text;
}

// Reading the document: the service always sends the members the dialog
// uses, but nothing here trusts that (missing lists are empty, a short
// hourly list is padded to 24 hours). A record that already has the form
// the dialog reads is taken as it is, without a copy: a busy day holds
// thousands of them, and the document arrives while the dialog waits.
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const str = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const rec = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isStr = (v: unknown): v is string => typeof v === "string";
const texts = (v: unknown): string[] => {
  const items = list(v);
  return items.every(isStr) ? items : items.map(str);
};

function hasProductForm(r: Record<string, unknown>): boolean {
  return isStr(r.model) && isStr(r.color) && isStr(r.capacity) && isNum(r.count);
}

function productCount(v: unknown): ProductCount {
  const r = rec(v);
  if (hasProductForm(r)) return r as unknown as ProductCount;
  return { model: str(r.model), color: str(r.color), capacity: str(r.capacity), count: num(r.count) };
}

function cityProduct(v: unknown): CityProduct {
  const r = rec(v);
  const storesRead = Array.isArray(r.stores) && r.stores.every(isStr);
  if (hasProductForm(r) && storesRead && (r.last_at === undefined || isStr(r.last_at))) {
    return r as unknown as CityProduct;
  }
  return {
    model: str(r.model),
    color: str(r.color),
    capacity: str(r.capacity),
    count: num(r.count),
    stores: texts(r.stores),
    last_at: r.last_at == null ? undefined : str(r.last_at),
  };
}

function cityEntry(v: unknown): CityEntry {
  const city = rec(v);
  if (
    isStr(city.area) &&
    isStr(city.city) &&
    isNum(city.stores) &&
    isNum(city.count) &&
    isStr(city.last_at) &&
    Array.isArray(city.products)
  ) {
    const products = city.products;
    const read = products.map(cityProduct);
    if (read.every((p, i) => p === products[i])) return city as unknown as CityEntry;
    return { ...(city as unknown as CityEntry), products: read };
  }
  return {
    area: str(city.area),
    city: str(city.city),
    stores: num(city.stores),
    count: num(city.count),
    last_at: str(city.last_at),
    products: list(city.products).map(cityProduct),
  };
}

export function readDocument(raw: unknown): StatsDocument {
  const r = rec(raw);
  const hourly = list(r.hourly);
  const hourlyProducts = list(r.hourly_products);
  const options = rec(r.options);
  return {
    total: num(r.total),
    city_count: num(r.city_count),
    hourly: Array.from({ length: 24 }, (_, h) => num(hourly[h])),
    hourly_products: Array.from({ length: 24 }, (_, h) => list(hourlyProducts[h]).map(productCount)),
    products: list(r.products).map(productCount),
    cities: list(r.cities).map(cityEntry),
    latest_at: str(r.latest_at),
    options: {
      model: texts(options.model),
      area: texts(options.area),
      color: texts(options.color),
      capacity: texts(options.capacity),
    },
  };
}
