// How each target status is shown and counted. The texts are the back end's.
import type { State, Target } from "@/lib/records";

export const STATUS_IN_STOCK = "有货";
export const STATUS_COOLING = "触发风控，冷却中，稍后再尝试";

export type StatusClass = "in" | "out" | "waiting" | "querying" | "error";

export interface StatusView {
  cls: StatusClass;
  emoji: string;
  label: string;
  counted: "in" | "problem" | null;
}

const KNOWN: Record<string, StatusView> = {
  有货: { cls: "in", emoji: "🟢", label: "有货", counted: "in" },
  无货: { cls: "out", emoji: "⚪️", label: "暂无库存", counted: null },
  等待: { cls: "waiting", emoji: "⏳", label: "等待", counted: null },
  查询中: { cls: "querying", emoji: "🔎", label: "查询中", counted: null },
  [STATUS_COOLING]: { cls: "error", emoji: "🧊", label: "冷却中", counted: "problem" },
  需官网验证: { cls: "error", emoji: "⚠️", label: "需官网验证", counted: "problem" },
  查询失败: { cls: "error", emoji: "⚠️", label: "查询失败", counted: "problem" },
  未返回库存: { cls: "error", emoji: "⚠️", label: "未返回库存", counted: "problem" },
};

/** Every status text the page knows; the production build writes them to status-texts.json. */
export const STATUS_TEXTS: readonly string[] = Object.keys(KNOWN);

/** A status outside the known set is shown as it is and counted nowhere. */
export function statusView(status: string): StatusView {
  return Object.hasOwn(KNOWN, status)
    ? (KNOWN[status] as StatusView)
    : { cls: "error", emoji: "⚠️", label: status, counted: null };
}

export interface Counts {
  inStock: number;
  problems: number;
  cooling: boolean;
}

export function countItems(items: Target[]): Counts {
  let inStock = 0;
  let problems = 0;
  let cooling = false;
  for (const item of items) {
    const counted = statusView(item.status).counted;
    if (counted === "in") inStock++;
    else if (counted === "problem") problems++;
    if (item.status === STATUS_COOLING) cooling = true;
  }
  return { inStock, problems, cooling };
}

/** Whole seconds until `nextAt`, rounded up and never below 0. */
export function secondsUntil(nextAt: number, now: number): number {
  return Math.max(0, Math.ceil((nextAt - now) / 1000));
}

/** The countdown part of the start button's second line; empty without a next attempt. */
export function countdownText(nextAt: number, now: number): string {
  return nextAt > 0 ? ` · ${secondsUntil(nextAt, now)} 秒后重试` : "";
}

/** The start button's second line: the phase, and the countdown when a next attempt is due. */
export function phaseLine(phase: string, nextAt: number, now: number): string {
  return phase + countdownText(nextAt, now);
}

/** "第 n / N 家" while a round asks its stores one after another; empty otherwise. */
export function roundProgress(state: Pick<State, "running" | "roundDone" | "roundTotal">): string {
  const total = state.roundTotal ?? 0;
  if (!state.running || total <= 0) return "";
  return `第 ${Math.min(total, (state.roundDone ?? 0) + 1)} / ${total} 家`;
}

/** Whether the list holds results of an earlier run (shown as such while paused). */
export function hasLastResults(items: Target[]): boolean {
  return items.some((item) => item.checkedAt !== "");
}

/** Every watched item is cooling down: no store is being asked until the first cooldown ends. */
export function allCooling(items: Target[]): boolean {
  return items.length > 0 && items.every((item) => item.status === STATUS_COOLING);
}

// The back end's cooldown note at the end of a throttled row's reason.
const COOLDOWN_NOTE = /；仅该门店冷却 (\d+) 秒，其他门店继续监控$/;

/**
 * A row's reason as it holds now: paused, no store cools any more (a start
 * begins without cooldowns); with every store cooling, no other store goes on.
 */
export function reasonText(detail: string, running: boolean, everyStoreCools: boolean): string {
  if (!running) return detail.replace(COOLDOWN_NOTE, "");
  if (everyStoreCools) return detail.replace(COOLDOWN_NOTE, "；冷却 $1 秒");
  return detail;
}

/** A status label as it holds now: paused, a throttled store is no longer cooling. */
export function statusLabel(view: StatusView, status: string, running: boolean): string {
  return !running && status === STATUS_COOLING ? "触发风控" : view.label;
}

/** A check time as local 24-hour hours:minutes:seconds; "—" when there is none. */
export function timeOfDay(checkedAt: string): string {
  if (checkedAt === "") return "—";
  const t = new Date(checkedAt);
  if (Number.isNaN(t.getTime())) return checkedAt;
  return t.toLocaleTimeString("zh-CN", { hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" });
}
