import { ArrowUpRight, X } from "lucide-react";
import { createContext, memo, useContext } from "react";

import type { Target } from "@/lib/records";

import { reasonText, statusLabel, type StatusView, statusView, timeOfDay } from "../lib/status";

/**
 * Whether monitoring runs, whether every store cools, and whether the list is
 * locked: read by the few parts of a row that show them, so that a start or
 * pause redraws those parts and not every row.
 */
export interface ListMode {
  running: boolean;
  everyStoreCools: boolean;
  locked: boolean;
}
export const ListModeContext = createContext<ListMode>({ running: false, everyStoreCools: false, locked: false });

function StatusLabel({ label, status }: { label: StatusView; status: string }) {
  const { running } = useContext(ListModeContext);
  return <span className="badge-label">{statusLabel(label, status, running)}</span>;
}

function ReasonText({ detail }: { detail: string }) {
  const { running, everyStoreCools } = useContext(ListModeContext);
  return <p>{reasonText(detail, running, everyStoreCools)}</p>;
}

function RemoveButton({ label, onClick }: { label: string; onClick: () => void }) {
  const { locked } = useContext(ListModeContext);
  return (
    <button
      type="button"
      className="icon-button icon-button--small"
      aria-label={label}
      disabled={locked}
      onClick={onClick}
    >
      <X size={13} aria-hidden="true" />
    </button>
  );
}

/**
 * One watched target. Memoised: an unchanged item from a poll keeps its
 * object and is not redrawn. Whether its reason is open belongs to the list
 * (by target id), so a round that passes through a status without a reason
 * does not close it.
 */
export const TargetRow = memo(function TargetRow({
  item,
  reasonOpen,
  sharedName,
  onOpen,
  onRemove,
  onToggleReason,
}: {
  item: Target;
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
          <StatusLabel label={view} status={item.status} />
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
            <ReasonText detail={item.detail} />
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
        <RemoveButton label={`移除 ${who}`} onClick={() => onRemove(item.id)} />
      </td>
    </tr>
  );
});
