import "./shop.css";

export { ShopRack, RAIL_STEP } from "./components/shop-rack";
export { encodeQrCode, type QrEncoder } from "./hooks/use-qr-code";
export { SHOP_ITEMS, type ShopItem } from "./shop-items";
