// The back end's methods behind the selection panel.
import { callDesktop } from "@/lib/desktop";
import type { Catalog, Target } from "@/lib/records";

/** The area's catalog from built-in data and the cache. */
export function getCatalog(area: string): Promise<Catalog> {
  return callDesktop("GetCatalog", area);
}

/** The area's catalog refreshed from the online store. */
export function refreshCatalog(area: string): Promise<Catalog> {
  return callDesktop("RefreshCatalog", area);
}

/** Adds (area, store, product) targets; the number actually added. */
export function addTargets(area: string, stores: string[], code: string): Promise<number> {
  return callDesktop("AddTargets", area, stores, code);
}

/** The watch list, to tell how long a round over it takes. */
export async function getWatchedTargets(): Promise<Target[]> {
  return (await callDesktop("GetState")).items;
}
