// Keeps the previous snapshot's objects where a new answer is equal, so that
// an unchanged poll changes nothing React compares and no row re-renders.
import type { State, Target } from "@/lib/records";

function equalJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!equalJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!equalJson((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

/** `next` with every part equal to `prev` replaced by prev's own object; prev itself when all is equal. */
export function reuseUnchanged(prev: State, next: State): State {
  const byId = new Map<string, Target>();
  for (const item of prev.items) byId.set(item.id, item);
  let itemsSame = prev.items.length === next.items.length;
  const items = next.items.map((item, i) => {
    const old = byId.get(item.id);
    const kept = old !== undefined && equalJson(old, item) ? old : item;
    if (kept !== prev.items[i]) itemsSame = false;
    return kept;
  });
  const logs = equalJson(prev.logs, next.logs) ? prev.logs : next.logs;
  const alert = equalJson(prev.alert, next.alert) ? prev.alert : next.alert;
  const merged: State = { ...next, items: itemsSame ? prev.items : items, logs, alert };
  const same =
    merged.items === prev.items &&
    logs === prev.logs &&
    alert === prev.alert &&
    merged.running === prev.running &&
    merged.phase === prev.phase &&
    merged.nextAt === prev.nextAt &&
    merged.roundDone === prev.roundDone &&
    merged.roundTotal === prev.roundTotal &&
    merged.barkConfigured === prev.barkConfigured;
  return same ? prev : merged;
}
