// The back end's methods behind the stock alert.
import { callDesktop } from "@/lib/desktop";

/** Tells the back end that the alert `id` is on screen. */
export function alertShown(id: string): Promise<null> {
  return callDesktop("AlertShown", id);
}

/** Opens the bag page of the alert's target. */
export function openBag(id: string): Promise<null> {
  return callDesktop("OpenBag", id);
}

/** Opens the purchase page of the alert's target. */
export function openPurchase(id: string): Promise<null> {
  return callDesktop("OpenPurchase", id);
}

/** Opens the online store. */
export function openShop(): Promise<null> {
  return callDesktop("OpenShop");
}

/** Closes the alert. */
export function dismissAlert(): Promise<null> {
  return callDesktop("DismissAlert");
}
