// The records that cross the bridge, under their serialised keys.

export interface Area {
  Title: string;
  Locale: string;
  ShortCode: string;
}

export interface Store {
  StoreNumber: string;
  CityStoreName: string;
  Province: string;
  City: string;
  District: string;
}

export interface Product {
  Title: string;
  Type: string;
  Code: string;
  PurchasePath: string;
}

/** One watched (area, store, product) with its live status. */
export interface Target {
  id: string;
  area: Area;
  store: Store;
  product: Product;
  status: string;
  /** Local RFC 3339 time of the last answer; empty before the first. */
  checkedAt: string;
  detail: string;
}

/** One run-log line. */
export interface Entry {
  time: string;
  message: string;
}

/** The monitor state snapshot returned by GetState. */
export interface State {
  items: Target[];
  running: boolean;
  phase: string;
  /** Unix time in milliseconds of the next attempt; 0 when none. */
  nextAt: number;
  barkConfigured: boolean;
  logs: Entry[];
  alert: Target | null;
}
