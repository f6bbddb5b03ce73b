import { AlarmClock, ChevronDown, MapPin } from "lucide-react";
import { memo, useCallback, useMemo, useState } from "react";

import { useShowToast } from "@/components/ui/toast";
import { useActionRunner } from "@/lib/action-runner";
import type { State, Target } from "@/lib/records";

import { addTargets, clearTargets, openPurchase, removeTarget } from "../api/targets";
import { allCooling, countItems, hasLastResults } from "../lib/status";
import { LogPanel } from "./log-panel";
import { ListModeContext, TargetRow } from "./target-row";

/** Adds the targets again, one call per area and product, stores in list order. */
async function restoreTargets(targets: Target[]): Promise<void> {
  const groups = new Map<string, { area: string; code: string; stores: string[] }>();
  for (const t of targets) {
    const key = `${t.area.ShortCode}\n${t.product.Code}`;
    const group = groups.get(key) ?? { area: t.area.ShortCode, code: t.product.Code, stores: [] };
    group.stores.push(t.store.StoreNumber);
    groups.set(key, group);
  }
  for (const g of groups.values()) await addTargets(g.area, g.stores, g.code);
}

/** Stores that appear in more than one row: their rows' names carry the product. */
function sharedStores(items: Target[]): Set<string> {
  const seen = new Set<string>();
  const shared = new Set<string>();
  for (const item of items) {
    const name = item.store.CityStoreName;
    if (seen.has(name)) shared.add(name);
    seen.add(name);
  }
  return shared;
}

const TargetTable = memo(function TargetTable({
  items,
  locked,
  running,
  onOpen,
  onRemove,
}: {
  items: Target[];
  locked: boolean;
  running: boolean;
  onOpen: (id: string) => void;
  onRemove: (id: string) => void;
}) {
  // Open reasons by target id: a row keeps its reason open across statuses
  // without one (a slow store passes through "查询中" every round).
  const [openReasons, setOpenReasons] = useState<ReadonlySet<string>>(() => new Set());
  const onToggleReason = useCallback((id: string, open: boolean) => {
    setOpenReasons((current) => {
      if (current.has(id) === open) return current;
      const next = new Set(current);
      if (open) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);
  const shared = useMemo(() => sharedStores(items), [items]);
  const everyStoreCools = useMemo(() => running && allCooling(items), [running, items]);
  const mode = useMemo(() => ({ running, everyStoreCools, locked }), [running, everyStoreCools, locked]);
  return (
    <div className="table-scroll">
      <span id="target-open-hint" className="visually-hidden">
        打开商品页
      </span>
      <ListModeContext value={mode}>
        <table className="target-table">
          <colgroup>
            <col style={{ width: "19%" }} />
            <col style={{ width: "19%" }} />
            <col style={{ width: "55%" }} />
            <col style={{ width: "7%" }} />
          </colgroup>
          <thead>
            <tr>
              <th scope="col">更新时间</th>
              <th scope="col">库存状态</th>
              <th scope="col">门店 / 产品</th>
              <th scope="col">
                <span className="visually-hidden">操作</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {items.map((item) => (
              <TargetRow
                key={item.id}
                item={item}
                reasonOpen={openReasons.has(item.id)}
                sharedName={shared.has(item.store.CityStoreName)}
                onOpen={onOpen}
                onRemove={onRemove}
                onToggleReason={onToggleReason}
              />
            ))}
          </tbody>
        </table>
      </ListModeContext>
    </div>
  );
});

function EmptyState() {
  return (
    <div className="empty-state">
      <span className="empty-icon" aria-hidden="true">
        <MapPin size={22} />
      </span>
      <h3 className="empty-title">从一家门店开始</h3>
      <p>在左侧选择心仪的产品和门店。</p>
      <p>有货时，我们会提醒你并打开苹果购物袋。</p>
    </div>
  );
}

/** The right card: the watch list with live statuses, and the run log. */
export const MonitorPanel = memo(function MonitorPanel({
  snapshot,
  locked,
  onOpenReminder,
}: {
  snapshot: State;
  locked: boolean;
  onOpenReminder: () => void;
}) {
  const { run } = useActionRunner();
  const [logOpen, setLogOpen] = useState(false);
  const { items } = snapshot;
  const counts = useMemo(() => countItems(items), [items]);
  const { running } = snapshot;
  const everyStoreCools = running && counts.cooling && allCooling(items);
  const lastResults = !running && hasLastResults(items);

  const show = useShowToast();
  const onOpen = useCallback((id: string) => void run(() => openPurchase(id)), [run]);
  // Clearing acts at once, and can be undone once from its toast: the
  // targets come back (their statuses start afresh).
  const onClear = () => {
    const cleared = items;
    void run(async () => {
      await clearTargets();
      show(`已清空 ${cleared.length} 项监控`, false, {
        label: "撤销",
        run: () => void run(() => restoreTargets(cleared)),
      });
    });
  };
  const onRemove = useCallback((id: string) => void run(() => removeTarget(id)), [run]);

  return (
    <section className="card monitor-panel" aria-labelledby="monitor-title">
      <div className="card-heading">
        <h2 id="monitor-title" className="card-title">
          关注的门店
        </h2>
        <button
          type="button"
          className="icon-button"
          aria-label="到货提醒配置"
          title="到货提醒配置"
          onClick={onOpenReminder}
        >
          <AlarmClock size={16} aria-hidden="true" />
        </button>
        <span className="item-count">
          {items.length}
          <span className="visually-hidden"> 项监控</span>
        </span>
        <span className="heading-spacer" />
        <span className="counts" aria-label={`有货 ${counts.inStock}，异常 ${counts.problems}`} role="group">
          <span className="count-in">有货 {counts.inStock}</span>
          <span className={counts.problems > 0 && running ? "count-problem count-problem--on" : "count-problem"}>
            异常 {counts.problems}
          </span>
        </span>
        <button type="button" className="text-button" disabled={locked || items.length === 0} onClick={onClear}>
          清空列表
        </button>
      </div>
      {counts.problems > 0 && (
        <div className="warning-band">
          {running ? (
            <>
              <p>
                {everyStoreCools
                  ? "所有门店都触发风控，正在冷却；冷却期结束后会自动重试。"
                  : counts.cooling
                    ? "触发风控的门店会单独冷却；其他门店继续监控，不会被一起暂停。"
                    : "部分查询未获得有效库存，请查看该行原因。"}
              </p>
              <p className="warning-note">冷却门店会在冷却期结束后自动重试；未查到不代表无货。</p>
            </>
          ) : (
            <>
              <p>{lastResults ? "监控已暂停，列表为上次查询的结果。" : "部分查询未获得有效库存，请查看该行原因。"}</p>
              <p className="warning-note">再次开始监控后，所有门店都会重新查询；未查到不代表无货。</p>
            </>
          )}
        </div>
      )}
      {items.length > 0 ? (
        <TargetTable items={items} locked={locked} running={running} onOpen={onOpen} onRemove={onRemove} />
      ) : (
        <EmptyState />
      )}
      <footer className="monitor-footer">
        <button type="button" className="text-button" aria-expanded={logOpen} onClick={() => setLogOpen((o) => !o)}>
          {logOpen ? "收起" : "查看"}运行日志
          <ChevronDown size={13} aria-hidden="true" className={logOpen ? "chevron chevron--open" : "chevron"} />
        </button>
        <span className="footer-note">库存随时变化，以苹果结算页为准</span>
      </footer>
      {logOpen && <LogPanel logs={snapshot.logs} />}
    </section>
  );
});
