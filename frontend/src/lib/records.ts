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
  /** This installation can install the update itself; otherwise the download page is offered. */
  canInstall: boolean;
}

/** Platform, version and repository of the running application. */
export interface AppInfo {
  platform: string;
  version: string;
  repository: string;
  /** The build carries the release check; false hides the update controls. */
  updateCheck: boolean;
}

/** The user's preferences, top-level members of the settings file. */
export interface Preferences {
  /** The quiet release check at start. */
  checkUpdates: boolean;
  /** Observation reports to the statistics service when an alert is seen. */
  shareStatistics: boolean;
  /** The release whose dialog was put off with 稍后更新; empty when none. */
  skippedVersion: string;
  /** Closing the window while monitoring runs keeps it in the background; null: ask. */
  background: boolean | null;
  /** An autostart entry starts the application in the background at login. */
  autostart: boolean;
  /** Monitoring starts at launch when the watch list is not empty. */
  resumeOnLaunch: boolean;
  /** A sleep inhibitor is held while monitoring runs. */
  inhibitSleep: boolean;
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
