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
  /** Stores answered so far in the running round, and the round's number of stores; absent or 0 between rounds. */
  roundDone?: number;
  roundTotal?: number;
}

/** One variant of the catalog: a model, its capacity or size, and a colour or style. */
export interface ProductInfo {
  Model: string;
  Capacity: string;
  Color: string;
  Code: string;
  Type: string;
  PurchasePath: string;
}

/** The areas, stores and products offered for one area. */
export interface Catalog {
  areas: Area[];
  stores: Store[];
  products: ProductInfo[];
}

/** The answer of an update check. */
export interface UpdateInfo {
  currentVersion: string;
  latestVersion: string;
  available: boolean;
  name: string;
  notes: string;
  publishedAt: string;
  releaseURL: string;
  downloadSize: number;
}

/** Platform, version and repository of the running application. */
export interface AppInfo {
  platform: string;
  version: string;
  repository: string;
}

/** A push channel as the back end shows it: its URL stays there. */
export interface PushChannel {
  /** Stable for the channel; "bark" names the Bark address in TestPush. */
  id: string;
  /** The service: "ntfy", "telegram", "wecom", "dingtalk", "feishu", "serverchan", "email", "json", "bark", "apprise". */
  kind: string;
  /** The kind and a masked hint, as "ntfy · ntfy.sh/ti…". */
  label: string;
}
