import { useEffect, useState } from "react";

export const CLOCK_INTERVAL_MS = 1000;

/**
 * The wall clock in milliseconds, refreshed every second while `enabled`
 * (only a countdown needs it; a stopped clock redraws nothing).
 */
export function useClock(enabled = true, intervalMs = CLOCK_INTERVAL_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!enabled) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), intervalMs);
    return () => window.clearInterval(timer);
  }, [enabled, intervalMs]);
  return now;
}
