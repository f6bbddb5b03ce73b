import { ArrowUpRight, X } from "lucide-react";
import { useRef } from "react";

import { Dialog, DialogLayer } from "@/components/ui/dialog";

import type { QrState } from "../hooks/use-qr-code";
import { SHOP_LOGO, type ShopItem } from "../shop-items";

export interface PurchaseDialogProps {
  item: ShopItem;
  qr: QrState;
  onClose: () => void;
  onCopy: (item: ShopItem) => void;
  onOpen: (item: ShopItem) => void;
}

/** The purchase dialog of one item: its mini-program QR code, a copy and an open button. */
export function PurchaseDialog({ item, qr, onClose, onCopy, onOpen }: PurchaseDialogProps) {
  const closeRef = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      layer={DialogLayer.shopPurchase}
      label="微信小程序购买"
      width={380}
      className="purchase-dialog"
      onOverlayClick={onClose}
      onEscape={onClose}
      initialFocus={closeRef}
    >
      <button
        ref={closeRef}
        type="button"
        className="dialog-close"
        aria-label="关闭购买二维码"
        title="关闭购买二维码"
        onClick={onClose}
      >
        <X size={16} aria-hidden="true" />
      </button>
      <img className="purchase-logo" src={SHOP_LOGO} alt="墨川的店" width={44} height={44} />
      <h2 className="purchase-title">微信小程序购买</h2>
      <p className="purchase-name">{item.name}</p>
      <div className="purchase-qr">
        {qr.image ? (
          <img src={qr.image} alt={`微信扫码购买 ${item.name}`} width={230} height={230} />
        ) : (
          <span className="purchase-qr-note">
            {qr.failed ? "二维码暂不可用，请点击下方购买按钮。" : "正在生成二维码…"}
          </span>
        )}
      </div>
      <p className="purchase-hint">手机微信扫一扫，进入这件商品的小程序页面。</p>
      <button type="button" className="dialog-button dialog-button--primary purchase-copy" onClick={() => onCopy(item)}>
        复制小程序购买链接
        <ArrowUpRight size={16} aria-hidden="true" />
      </button>
      <button type="button" className="dialog-button dialog-button--text purchase-open" onClick={() => onOpen(item)}>
        用浏览器打开链接
      </button>
    </Dialog>
  );
}
