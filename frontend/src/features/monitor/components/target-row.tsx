import { ArrowUpRight, X } from "lucide-react";
import { memo } from "react";

import type { Target } from "@/lib/records";

import { statusView, timeOfDay } from "../lib/status";

/** One watched target. Memoised: an unchanged item from a poll keeps its object and is not redrawn. */
export const TargetRow = memo(function TargetRow({
  item,
  locked,
  onOpen,
  onRemove,
}: {
  item: Target;
  locked: boolean;
  onOpen: (id: string) => void;
  onRemove: (id: string) => void;
}) {
  const view = statusView(item.status);
  const name = item.store.CityStoreName;
  return (
    <tr>
      <td className="cell-time">{timeOfDay(item.checkedAt)}</td>
      <td className="cell-status">
        <span className={`badge badge--${view.cls}`}>
          <span className="badge-emoji" aria-hidden="true">
            {view.emoji}
          </span>
          <span className="badge-label">{view.label}</span>
        </span>
        {item.detail !== "" && (
          <details className="reason">
            <summary>查看原因</summary>
            <p>{item.detail}</p>
          </details>
        )}
      </td>
      <td className="cell-target">
        <button type="button" className="link-button" onClick={() => onOpen(item.id)}>
          {name}
          <ArrowUpRight size={12} aria-hidden="true" />
        </button>
        <div className="cell-product">{item.product.Title}</div>
      </td>
      <td className="cell-remove">
        <button
          type="button"
          className="icon-button icon-button--small"
          aria-label={`移除 ${name}`}
          disabled={locked}
          onClick={() => onRemove(item.id)}
        >
          <X size={13} aria-hidden="true" />
        </button>
      </td>
    </tr>
  );
});
