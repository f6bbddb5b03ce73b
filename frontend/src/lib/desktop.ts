// The one way the page calls the back end: a method of the Desktop proxy
// that the application puts into the page, by name, with typed arguments and
// result.
import { METHOD_NAMES } from "./method-names";
import type { AppInfo, Catalog, Preferences, PushChannel, State, UpdateInfo } from "./records";

/** The message of every call made outside the application. */
export const OUTSIDE_APP_MESSAGE = "请在桌面应用中运行";

/**
 * Bound methods of Desktop: positional arguments and result. A method without
 * a result answers null. This is the whole boundary: the application's method
 * table must hold exactly these names (checked by the contract tests).
 */
export interface DesktopMethods {
  GetState: { args: []; result: State };
  /** Area code, store numbers, product part number; the number of targets added. */
  AddTargets: { args: [area: string, stores: string[], code: string]; result: number };
  RemoveTarget: { args: [id: string]; result: null };
  ClearTargets: { args: []; result: null };
  /** An empty address turns Bark pushes off. */
  SaveBark: { args: [address: string]; result: null };
  /** The number of targets added from the chosen 1.x settings document; null when none was chosen. */
  ImportLegacy: { args: []; result: number | null };
  Start: { args: []; result: null };
  Pause: { args: []; result: null };
  AlertShown: { args: [id: string]; result: null };
  DismissAlert: { args: []; result: null };
  OpenBag: { args: [id: string]; result: null };
  OpenPurchase: { args: [id: string]; result: null };
  GetSystemNotificationStatus: { args: []; result: boolean };
  EnableSystemNotifications: { args: []; result: boolean };
  GetCatalog: { args: [area: string]; result: Catalog };
  RefreshCatalog: { args: [area: string]; result: Catalog };
  /** Filter names to values; the statistics document as the service answers it. */
  GetStockStatistics: { args: [filters: Record<string, string>]; result: Record<string, unknown> };
  CheckForUpdates: { args: []; result: UpdateInfo };
  GetAppInfo: { args: []; result: AppInfo };
  OpenDownloads: { args: []; result: null };
  InstallUpdate: { args: []; result: null };
  OpenShop: { args: []; result: null };
  OpenShopProduct: { args: [id: string]; result: null };
  CopyShopProductLink: { args: [id: string]; result: null };
  OpenUsageArticle: { args: []; result: null };
  OpenFeedback: { args: []; result: null };
  /** The push channels beside Bark, in the order added; never their URLs. */
  GetPushChannels: { args: []; result: PushChannel[] };
  /** A notification URL; the new channel, or the reason it is refused. */
  AddPushChannel: { args: [url: string]; result: PushChannel };
  RemovePushChannel: { args: [id: string]; result: null };
  /** Sends a test push and waits for it; the id "bark" tests the Bark address. */
  TestPush: { args: [id: string]; result: null };
  GetPreferences: { args: []; result: Preferences };
  /** One preference by its key; the preferences after the change. */
  SetPreference: { args: PreferenceArgs; result: Preferences };
}

/** A preference's key with a value of its type. */
type PreferenceArgs = { [K in keyof Preferences]: [name: K, value: Preferences[K]] }[keyof Preferences];

export type MethodName = keyof DesktopMethods;

// The names as a value (see method-names.ts) must be exactly the keys of
// DesktopMethods: each direction fails to compile otherwise.
type Exact<A, B> = [A] extends [B] ? ([B] extends [A] ? true : never) : never;
const namesMatch: Exact<(typeof METHOD_NAMES)[number], MethodName> = true;
void namesMatch;

export { METHOD_NAMES };

type ProxyMethod = (...args: unknown[]) => Promise<unknown>;

declare global {
  interface Window {
    /** Put into the page by the application (window or headless server). */
    Desktop?: Record<string, ProxyMethod | undefined>;
  }
}

/** The text of anything a call may fail with, as the user will see it. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/**
 * Calls a bound method of Desktop. Resolves with its result; rejects with an
 * Error whose message is the back end's error text unchanged, or
 * OUTSIDE_APP_MESSAGE at once when the page runs outside the application.
 */
export async function callDesktop<M extends MethodName>(
  method: M,
  ...args: DesktopMethods[M]["args"]
): Promise<DesktopMethods[M]["result"]> {
  const fn = window.Desktop?.[method];
  if (typeof fn !== "function") throw new Error(OUTSIDE_APP_MESSAGE);
  try {
    return (await fn(...args)) as DesktopMethods[M]["result"];
  } catch (error) {
    throw new Error(errorText(error));
  }
}
