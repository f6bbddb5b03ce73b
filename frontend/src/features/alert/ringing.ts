// Ringing for an alert: the chime at once and then every 5 seconds. Each
// ring is scheduled from the start of the ringing (start + n × interval),
// not from the previous ring, so timer lateness never adds up.
import { useEffect, useLayoutEffect, useRef } from "react";

import type { Target } from "@/lib/records";

import { playChime } from "./chime";

export const RING_INTERVAL_MS = 5000;

export interface RingingClock {
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserClock: RingingClock = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

/** Rings at once and every interval until the returned function is called. */
export function startRinging(ring: () => void, interval = RING_INTERVAL_MS, clock = browserClock): () => void {
  const start = clock.now();
  let n = 0;
  let stopped = false;
  let handle: unknown;
  const next = () => {
    n += 1;
    const delay = Math.max(0, start + n * interval - clock.now());
    handle = clock.setTimeout(() => {
      if (stopped) return;
      ring();
      next();
    }, delay);
  };
  ring();
  next();
  return () => {
    stopped = true;
    clock.clearTimeout(handle);
  };
}

/** The alert key: the alert's id followed by its check time; "" without an alert. */
export function alertKey(alert: Target | null | undefined): string {
  return alert ? alert.id + alert.checkedAt : "";
}

export interface AlertRingingHandlers {
  /** Tells the back end the alert is shown; called once per alert key. */
  onShown: (id: string) => void;
  /** A sound failure: shown as "提示音不可用：…". */
  onSoundError: (error: unknown) => void;
  /** Plays one chime (the Web Audio chime unless replaced). */
  play?: () => void;
}

/**
 * Rings while the snapshot holds the same alert. A new key (another alert,
 * or the same target with a new check time) starts a new ringing and its
 * own AlertShown; no alert stops it.
 */
export function useAlertRinging(alert: Target | null | undefined, handlers: AlertRingingHandlers): void {
  const key = alertKey(alert);
  const id = alert?.id ?? "";
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  const shown = useRef(new Set<string>());

  useEffect(() => {
    if (!key) return;
    const ring = () => {
      try {
        (latest.current.play ?? playChime)();
      } catch (error) {
        latest.current.onSoundError(error);
      }
    };
    const stop = startRinging(ring);
    if (!shown.current.has(key)) {
      shown.current.add(key);
      latest.current.onShown(id);
    }
    return stop;
  }, [key, id]);
}
