import { vi } from "vitest";

import { createDesktop } from "@/lib/bridge";
import { METHOD_NAMES, type DesktopMethods, type MethodName } from "@/lib/desktop";
import type { Area, Catalog, ProductInfo, State, Store, Target } from "@/lib/records";

type Handler<M extends MethodName> = (
  ...args: DesktopMethods[M]["args"]
) => DesktopMethods[M]["result"] | Promise<DesktopMethods[M]["result"]>;

export type FakeHandlers = { [M in MethodName]?: Handler<M> };

/**
 * Installs the page's own Desktop proxy over a post function that runs the
 * given handlers; a method without one fails the way the back end fails an
 * unknown method. Returns the spy of every call, by method name.
 */
export function installFakeDesktop(handlers: FakeHandlers) {
  const calls = vi.fn<(method: string, args: unknown[]) => void>();
  window.Desktop = createDesktop(METHOD_NAMES, async (name, args) => {
    calls(name, args);
    const handler = (handlers as Record<string, ((...a: unknown[]) => unknown) | undefined>)[name];
    if (!handler) return { error: "未知方法：" + name };
    return { result: await handler(...args) };
  });
  return calls;
}

export function makeState(overrides: Partial<State> = {}): State {
  return {
    items: [],
    running: false,
    phase: "已暂停",
    nextAt: 0,
    barkConfigured: false,
    logs: [],
    alert: null,
    ...overrides,
  };
}

/** A promise with its settle functions, for answers that arrive later. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** How many times the fake was called with `method`. */
export function callsOf(calls: ReturnType<typeof installFakeDesktop>, method: string): unknown[][] {
  return calls.mock.calls.filter(([name]) => name === method).map(([, args]) => args);
}

const AREAS: Area[] = [
  { Title: "中国大陆", Locale: "zh_CN", ShortCode: "cn" },
  { Title: "香港", Locale: "zh_HK", ShortCode: "hk" },
  { Title: "日本", Locale: "ja_JP", ShortCode: "jp" },
];

export function makeStore(StoreNumber: string, CityStoreName: string, Province: string, City: string): Store {
  return { StoreNumber, CityStoreName, Province, City, District: "" };
}

export function makeProduct(Model: string, Capacity: string, Color: string, Code: string): ProductInfo {
  return { Model, Capacity, Color, Code, Type: "A", PurchasePath: "" };
}

/** A small catalog of area cn: two phone models, a watch, stores in three provinces. */
export function makeCatalog(overrides: Partial<Catalog> = {}): Catalog {
  return {
    areas: AREAS,
    stores: [
      makeStore("R761", "深圳万象城", "广东", "深圳"),
      makeStore("R577", "天环广场", "广东", "广州"),
      makeStore("R639", "珠江新城", "广东", "广州"),
      makeStore("R320", "三里屯", "北京", "北京"),
      makeStore("R401", "上海环贸 iapm", "上海", "上海"),
    ],
    products: [
      makeProduct("iPhone 17", "256GB", "黑色", "MG001CH/A"),
      makeProduct("iPhone Duo", "512GB", "深空黑", "MD512BK/A"),
      makeProduct("iPhone Duo", "256GB", "深空黑", "MD256BK/A"),
      makeProduct("iPhone Duo", "256GB", "云白", "MD256WH/A"),
      makeProduct("Apple Watch Ultra", "49mm", "钛金属 · 黑色回环", "MW49BK/A"),
    ],
    ...overrides,
  };
}

export function makeTarget(storeNumber: string, storeName: string, overrides: Partial<Target> = {}): Target {
  return {
    id: `cn:${storeNumber}:MD256BK/A`,
    area: AREAS[0] as Area,
    store: makeStore(storeNumber, storeName, "广东", "深圳"),
    product: { Title: "iPhone Duo 256GB 深空黑", Type: "A", Code: "MD256BK/A", PurchasePath: "" },
    status: "等待",
    checkedAt: "",
    detail: "",
    ...overrides,
  };
}
