import { ArrowUpRight, X } from "lucide-react";
import { memo } from "react";

import type { Target } from "@/lib/records";

import { reasonText, statusLabel, statusView, timeOfDay } from "../lib/status";

/**
 * One watched target. Memoised: an unchanged item from a poll keeps its
 * object and is not redrawn. Whether its reason is open belongs to the list
 * (by target id), so a round that passes through a status without a reason
 * does not close it.
 */
export const TargetRow = memo(function TargetRow({
  item,
  locked,
  running,
  everyStoreCools,
  reasonOpen,
  sharedName,
  onOpen,
  onRemove,
  onToggleReason,
}: {
  item: Target;
  locked: boolean;
  running: boolean;
  everyStoreCools: boolean;
  reasonOpen: boolean;
  /** Another row shows the same store: the buttons' names carry the product. */
  sharedName: boolean;
  onOpen: (id: string) => void;
  onRemove: (id: string) => void;
  onToggleReason: (id: string, open: boolean) => void;
}) {
  const view = statusView(item.status);
  const name = item.store.CityStoreName;
  const title = item.product.Title;
  const who = sharedName ? `${name} ${title}` : name;
  return (
    <tr>
      <td className="cell-time">{timeOfDay(item.checkedAt)}</td>
      <td className="cell-status">
        <span className={`badge badge--${view.cls}`}>
          <span className="badge-emoji" aria-hidden="true">
            {view.emoji}
          </span>
          <span className="badge-label">{statusLabel(view, item.status, running)}</span>
        </span>
        {item.detail !== "" && (
          <details
            className="reason"
            open={reasonOpen}
            onToggle={(event) => {
              const open = event.currentTarget.open;
              if (open !== reasonOpen) onToggleReason(item.id, open);
            }}
          >
            <summary>查看原因</summary>
            <p>{reasonText(item.detail, running, everyStoreCools)}</p>
          </details>
        )}
      </td>
      <td className="cell-target">
        <button
          type="button"
          className="link-button"
          title="打开商品页"
          aria-label={sharedName ? who : undefined}
          aria-describedby="target-open-hint"
          onClick={() => onOpen(item.id)}
        >
          {name}
          <ArrowUpRight size={12} aria-hidden="true" />
        </button>
        <div className="cell-product">{title}</div>
      </td>
      <td className="cell-remove">
        <button
          type="button"
          className="icon-button icon-button--small"
          aria-label={`移除 ${who}`}
          disabled={locked}
          onClick={() => onRemove(item.id)}
        >
          <X size={13} aria-hidden="true" />
        </button>
      </td>
    </tr>
  );
});
