import { useEffect, useState } from "react";

export const CLOCK_INTERVAL_MS = 1000;

/** The wall clock in milliseconds, refreshed every second. */
export function useClock(intervalMs = CLOCK_INTERVAL_MS): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), intervalMs);
    return () => window.clearInterval(timer);
  }, [intervalMs]);
  return now;
}
