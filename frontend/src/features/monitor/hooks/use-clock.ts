import { useEffect, useState } from "react";

export const CLOCK_INTERVAL_MS = 1000;

/**
 * The wall clock in milliseconds, refreshed every second while `enabled`
 * (only a countdown needs it; a stopped clock redraws nothing).
 */
export function useClock(enabled = true, intervalMs = CLOCK_INTERVAL_MS): number {
  const [now, setNow] = useState(() => Date.now());
  const [wasEnabled, setWasEnabled] = useState(enabled);
  let shown = now;
  if (enabled !== wasEnabled) {
    setWasEnabled(enabled);
    // A clock that starts again reads the time before its first drawing: the
    // time it stopped at may be minutes old.
    if (enabled) {
      shown = Date.now();
      setNow(shown);
    }
  }
  useEffect(() => {
    if (!enabled) return;
    const timer = window.setInterval(() => setNow(Date.now()), intervalMs);
    return () => window.clearInterval(timer);
  }, [enabled, intervalMs]);
  return shown;
}
