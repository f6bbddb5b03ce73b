// How each target status is shown and counted. The texts are the back end's.
import type { Target } from "@/lib/records";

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

/** The start button's second line: the phase, and the countdown when a next attempt is due. */
export function phaseLine(phase: string, nextAt: number, now: number): string {
  return nextAt > 0 ? `${phase} · ${secondsUntil(nextAt, now)} 秒后重试` : phase;
}

/** A check time as local 24-hour hours:minutes:seconds; "—" when there is none. */
export function timeOfDay(checkedAt: string): string {
  if (checkedAt === "") return "—";
  const t = new Date(checkedAt);
  if (Number.isNaN(t.getTime())) return checkedAt;
  return t.toLocaleTimeString("zh-CN", { hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" });
}
