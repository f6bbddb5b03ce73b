// The back end's methods behind the shop rack.
import { callDesktop } from "@/lib/desktop";

/** Copies the item's mini-program purchase link to the clipboard. */
export function copyShopProductLink(id: string): Promise<null> {
  return callDesktop("CopyShopProductLink", id);
}

export function openShopProduct(id: string): Promise<null> {
  return callDesktop("OpenShopProduct", id);
}
