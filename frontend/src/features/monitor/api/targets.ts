// The back end's methods that change the watch list and whether it runs.
import { callDesktop } from "@/lib/desktop";

/** Adds one target per store for product `code` in `area`; the number added. */
export function addTargets(area: string, stores: string[], code: string): Promise<number> {
  return callDesktop("AddTargets", area, stores, code);
}

export function removeTarget(id: string): Promise<null> {
  return callDesktop("RemoveTarget", id);
}

export function clearTargets(): Promise<null> {
  return callDesktop("ClearTargets");
}

/** Opens the purchase page of target `id`. */
export function openPurchase(id: string): Promise<null> {
  return callDesktop("OpenPurchase", id);
}

export function startMonitoring(): Promise<null> {
  return callDesktop("Start");
}

export function pauseMonitoring(): Promise<null> {
  return callDesktop("Pause");
}
