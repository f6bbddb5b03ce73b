import { ArrowUpRight, Bell } from "lucide-react";
import { useRef } from "react";

import { Dialog, DialogLayer } from "@/components/ui/dialog";
import type { Target } from "@/lib/records";

import "./alert.css";

export interface StockAlertActions {
  openBag: (id: string) => void;
  openPurchase: (id: string) => void;
  openShop: () => void;
  dismiss: () => void;
}

/**
 * The stock alert. It follows the snapshot: shown while the snapshot holds
 * an alert, gone with the first snapshot without one. Escape and clicks
 * outside the card do nothing; only "关闭提醒并停止响铃" dismisses it.
 */
export function StockAlertDialog({ alert, actions }: { alert: Target | null | undefined; actions: StockAlertActions }) {
  // The main action takes the focus, so that the alert is announced and
  // Enter goes straight to the bag.
  const bagRef = useRef<HTMLButtonElement>(null);
  if (!alert) return null;
  return (
    <Dialog
      layer={DialogLayer.stockAlert}
      role="alertdialog"
      label="有货提醒"
      className="stock-alert"
      initialFocus={bagRef}
      returnFocus
    >
      <span className="dialog-icon">
        <Bell size={22} aria-hidden="true" />
      </span>
      <p className="dialog-eyebrow stock-alert-eyebrow">发现门店库存</p>
      <h2 className="stock-alert-store">{alert.store.CityStoreName}</h2>
      <p className="stock-alert-product">{alert.product.Title}</p>
      <p className="dialog-text stock-alert-lines">
        已打开苹果购物袋，监控已暂停。
        <br />
        请在购物袋选择提醒中的取货门店，再核对并下单。
      </p>
      <div className="stock-alert-actions">
        <button
          ref={bagRef}
          type="button"
          className="dialog-button dialog-button--primary dialog-button--large"
          onClick={() => actions.openBag(alert.id)}
        >
          前往购物袋
          <ArrowUpRight size={16} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="dialog-button dialog-button--text"
          onClick={() => actions.openPurchase(alert.id)}
        >
          购物袋没有目标手机？查看商品页
        </button>
        <button type="button" className="dialog-button dialog-button--secondary" onClick={actions.openShop}>
          来墨川的店买个配件
          <ArrowUpRight size={16} aria-hidden="true" />
        </button>
        <button type="button" className="dialog-button dialog-button--text" onClick={actions.dismiss}>
          关闭提醒并停止响铃
        </button>
      </div>
    </Dialog>
  );
}
