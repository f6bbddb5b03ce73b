import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

import { errorText } from "@/lib/desktop";
import type { State } from "@/lib/records";

import { getState, INITIAL_STATE } from "../api/get-state";
import { reuseUnchanged } from "../lib/same";

export const POLL_INTERVAL_MS = 800;

/**
 * Polls GetState at once and then every interval. A poll is skipped while
 * the previous one is still waiting, so polls never overlap; a failed poll
 * reports its text. `refresh` asks once more outside the rhythm (after a user
 * action); whichever answer arrives last wins.
 */
export function useStatePolling(onError: (message: string) => void, intervalMs = POLL_INTERVAL_MS) {
  const [snapshot, setSnapshot] = useState<State>(INITIAL_STATE);
  const onErrorRef = useRef(onError);
  useEffect(() => {
    onErrorRef.current = onError;
  });
  const alive = useRef(true);

  // Started before the page's first paint, so the first answer is on its
  // way while the page is drawn.
  useLayoutEffect(() => {
    alive.current = true;
    let pending = false;
    const poll = async () => {
      if (pending) return;
      pending = true;
      try {
        const next = await getState();
        if (alive.current) setSnapshot((prev) => reuseUnchanged(prev, next));
      } catch (error) {
        if (alive.current) onErrorRef.current(errorText(error));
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
  }, [intervalMs]);

  const refresh = useCallback(async () => {
    const next = await getState();
    if (alive.current) setSnapshot((prev) => reuseUnchanged(prev, next));
    return next;
  }, []);

  return { snapshot, refresh };
}
