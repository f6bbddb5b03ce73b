import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { errorText, OUTSIDE_APP_MESSAGE } from "@/lib/desktop";
import type { State } from "@/lib/records";

import { getState, INITIAL_STATE } from "../api/get-state";
import { reuseUnchanged } from "../lib/same";

export const POLL_INTERVAL_MS = 800;
/** Failed polls in a row after which the back end counts as gone. */
export const LOST_AFTER_FAILURES = 3;
/** While the back end is gone, one poll in this many ticks (about every 5 s). */
export const LOST_POLL_EVERY = 6;

/**
 * Polls GetState at once and then every interval. A poll is skipped while
 * the previous one is still waiting, so polls never overlap; a failed poll
 * reports its text. `refresh` asks once more outside the rhythm (after a user
 * action); whichever answer arrives last wins.
 *
 * After a few failed polls in a row the connection counts as lost: the
 * failures stop coming as toasts (`lost` tells the page to say it once),
 * polls slow down, and the first answer ends it. Outside the application
 * there is no connection to lose: each poll keeps reporting its text.
 */
export function useStatePolling(onError: (message: string) => void, intervalMs = POLL_INTERVAL_MS) {
  const [snapshot, setSnapshot] = useState<State>(INITIAL_STATE);
  const [lost, setLost] = useState(false);
  const onErrorRef = useRef(onError);
  useEffect(() => {
    onErrorRef.current = onError;
  });
  const alive = useRef(true);
  const failures = useRef(0);

  const answered = useCallback((next: State) => {
    failures.current = 0;
    setLost(false);
    setSnapshot((prev) => reuseUnchanged(prev, next));
  }, []);

  // Started before the page's first paint, so the first answer is on its
  // way while the page is drawn.
  useLayoutEffect(() => {
    alive.current = true;
    let pending = false;
    let idleTicks = 0;
    const poll = async () => {
      if (pending) return;
      if (failures.current >= LOST_AFTER_FAILURES && ++idleTicks < LOST_POLL_EVERY) return;
      idleTicks = 0;
      pending = true;
      try {
        const next = await getState();
        if (alive.current) answered(next);
      } catch (error) {
        if (!alive.current) return;
        const text = errorText(error);
        if (text === OUTSIDE_APP_MESSAGE) {
          onErrorRef.current(text);
          return;
        }
        failures.current += 1;
        if (failures.current < LOST_AFTER_FAILURES) onErrorRef.current(text);
        else setLost(true);
      } finally {
        pending = false;
      }
    };
    void poll();
    const timer = window.setInterval(() => void poll(), intervalMs);
    return () => {
      alive.current = false;
      window.clearInterval(timer);
    };
  }, [intervalMs, answered]);

  const refresh = useCallback(async () => {
    const next = await getState();
    if (alive.current) answered(next);
    return next;
  }, [answered]);

  return { snapshot, refresh, lost };
}
