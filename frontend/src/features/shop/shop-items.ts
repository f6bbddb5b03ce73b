// The maker's shop items. The list is the repository's data/shop.json, the
// same file the back end compiles in to answer link requests, so the two can
// never drift apart.
import shopDocument from "../../../../data/shop.json?raw";

import logo from "./assets/shop-logo.png";

export interface ShopItem {
  /** Decimal digits; names the item in calls to the back end. */
  id: string;
  name: string;
  /** Decimal text, in yuan. */
  price: string;
  /** The item's WeChat mini-program short link. */
  url: string;
  source: string;
  /** File name of the item's picture among the shop's assets. */
  image: string;
}

const pictures = import.meta.glob<string>("./assets/*.webp", { eager: true, query: "?url", import: "default" });

export const SHOP_ITEMS: readonly ShopItem[] = JSON.parse(shopDocument) as ShopItem[];

export const SHOP_LOGO: string = logo;

/** The address of an item's picture. */
export function pictureOf(item: ShopItem): string {
  return pictures[`./assets/${item.image}`] ?? "";
}
