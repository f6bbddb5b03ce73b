import { ArrowUpRight, ChevronLeft, ChevronRight, QrCode } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";

import { useShowToast } from "@/components/ui/toast";
import { errorText } from "@/lib/desktop";
import { afterNextFrame } from "@/lib/frames";

import drawnQrCodes from "virtual:shop-qr-codes";

import { copyShopProductLink, openShopProduct } from "../api/shop";
import { cachingEncoder, encodeQrCode, type QrEncoder, useQrCode } from "../hooks/use-qr-code";
import { pictureOf, SHOP_ITEMS, SHOP_LOGO, type ShopItem } from "../shop-items";
import { PurchaseDialog } from "./purchase-dialog";

/** Pause before each code encoded ahead, in ms: after start-up, out of the way of user input. */
const PREPARE_DELAY_MS = 400;

/** How far one chevron click moves the rail, in px (two cards). */
export const RAIL_STEP = 430;

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/**
 * The rack of the maker's shop under the workspace, with the purchase dialog
 * of the selected item. Its buttons call the back end directly, not through
 * the action runner: they set no busy flag and fetch no snapshot.
 *
 * The QR pictures of the items come drawn with the page, so that a click
 * shows its code at once, also right after the page opened; `encode`
 * replaces that with an encoder of its own (which then does every item).
 * They are prepared once `prepare` is set: the page sets it when its
 * start-up work is done, the rack being hidden under the loading cover
 * until then.
 */
export function ShopRack({ encode, prepare = true }: { encode?: QrEncoder; prepare?: boolean }) {
  const show = useShowToast();
  const [selected, setSelected] = useState<ShopItem | null>(null);
  const encoder = useMemo(
    () => (encode ? cachingEncoder(encode) : cachingEncoder(encodeQrCode, drawnQrCodes)),
    [encode],
  );
  const qr = useQrCode(selected?.url ?? null, encoder);

  // Encode the codes ahead, one at a time while the page is idle, and decode
  // each picture once, so that a dialog opens with its code already drawn.
  // Pictures already held need no pause: they are decoded right after the
  // frame that shows the rack. The decoded pictures are held while the rack
  // lives: the web view keeps a picture decoded only while something uses it.
  useEffect(() => {
    if (!prepare) return;
    let stopped = false;
    let timer: number | undefined;
    const decoded: HTMLImageElement[] = [];
    const decode = (image: string): Promise<void> => {
      if (stopped || typeof Image !== "function") return Promise.resolve();
      const picture = new Image();
      picture.src = image;
      decoded.push(picture);
      return typeof picture.decode === "function" ? picture.decode().catch(() => undefined) : Promise.resolve();
    };
    // Pictures already held are all decoded after the next frame, the others
    // encoded first.
    const drawn: string[] = [];
    const waiting = SHOP_ITEMS.filter((item) => {
      const image = encoder.peek(item.url);
      if (image !== undefined) drawn.push(image);
      return image === undefined;
    });
    const cancelFrame = afterNextFrame(() => drawn.forEach((image) => void decode(image)));
    const next = (index: number) => {
      const item = waiting[index];
      if (stopped || !item) return;
      timer = window.setTimeout(() => {
        encoder(item.url)
          .then(decode)
          .then(
            () => next(index + 1),
            () => next(index + 1),
          );
      }, PREPARE_DELAY_MS);
    };
    next(0);
    return () => {
      stopped = true;
      cancelFrame();
      window.clearTimeout(timer);
      decoded.length = 0;
    };
  }, [encoder, prepare]);

  const copy = useCallback(
    (item: ShopItem) => {
      copyShopProductLink(item.id).then(
        () => show("小程序购买链接已复制"),
        (error: unknown) => show(errorText(error), true),
      );
    },
    [show],
  );

  const open = useCallback(
    (item: ShopItem) => {
      openShopProduct(item.id).catch((error: unknown) => show(errorText(error), true));
    },
    [show],
  );

  return (
    <section className="shop-rack" aria-label="墨川的店最新商品">
      <RackBody onSelect={setSelected} />
      {selected && (
        <PurchaseDialog item={selected} qr={qr} onClose={() => setSelected(null)} onCopy={copy} onOpen={open} />
      )}
    </section>
  );
}

/**
 * The header, the rail of cards and the caption: drawn once, so that opening
 * and closing the purchase dialog renders only the dialog.
 */
const RackBody = memo(function RackBody({ onSelect }: { onSelect: (item: ShopItem) => void }) {
  const rail = useRef<HTMLUListElement>(null);
  const scroll = (direction: -1 | 1) => {
    rail.current?.scrollBy({ left: direction * RAIL_STEP, behavior: prefersReducedMotion() ? "instant" : "smooth" });
  };
  return (
    <>
      <div className="shop-rack-header">
        <img className="shop-rack-logo" src={SHOP_LOGO} alt="" width={23} height={23} />
        <strong className="shop-rack-name">墨川的店</strong>
        <span className="shop-rack-divider" aria-hidden="true" />
        <span className="shop-rack-new">最近上新</span>
        <span className="shop-rack-line">帮你抢到手机，也欢迎来店里逛逛。</span>
        <span className="shop-rack-nav">
          <button type="button" className="shop-rack-chevron" aria-label="上一组商品" onClick={() => scroll(-1)}>
            <ChevronLeft size={14} aria-hidden="true" />
          </button>
          <button type="button" className="shop-rack-chevron" aria-label="下一组商品" onClick={() => scroll(1)}>
            <ChevronRight size={14} aria-hidden="true" />
          </button>
        </span>
      </div>
      <ul className="shop-rail" ref={rail}>
        {SHOP_ITEMS.map((item) => (
          <li key={item.id} className="shop-card">
            <button
              type="button"
              className="shop-card-main"
              aria-label={`${item.name}，微信扫码购买`}
              onClick={() => onSelect(item)}
            >
              <img className="shop-card-picture" src={pictureOf(item)} alt={item.name} width={70} height={70} />
              <span className="shop-card-text">
                <span className="shop-card-name">{item.name}</span>
                <span className="shop-card-price">¥{item.price}</span>
                <span className="shop-card-buy">
                  微信扫码购买 <ArrowUpRight size={11} aria-hidden="true" />
                </span>
              </span>
            </button>
            <button
              type="button"
              className="shop-card-qr"
              aria-label={`扫码购买 ${item.name}`}
              title="微信扫码购买"
              onClick={() => onSelect(item)}
            >
              <QrCode size={13} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
      <p className="shop-rack-caption">
        如果帮到你抢到心仪的 iPhone，希望你也来我们店里买点喜欢的东西。商品及价格以小程序为准。
      </p>
      {/* The purchase dialog's kinds of type, set out of sight with the rack:
          the web view looks up the fonts of each size and weight when it
          first sets text in them, a few ms each, which the dialog's first
          opening would otherwise wait for. */}
      <span className="shop-type-warmup" aria-hidden="true">
        {["purchase-title", "purchase-name", "purchase-hint", "dialog-button", "dialog-button dialog-button--text"].map(
          (kind) => (
            <span key={kind} className={kind}>
              墨 iPhone ¥
            </span>
          ),
        )}
      </span>
    </>
  );
});
