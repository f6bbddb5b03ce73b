// The action runner: every button that calls the back end runs its work here.
// While work runs the page is busy (controls that could start a conflicting
// action are disabled); a success fetches a fresh snapshot; any failure shows
// its text as an error toast; busy is always cleared afterwards.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";

import { errorText } from "./desktop";

export interface ActionRunner {
  busy: boolean;
  /** Runs the work; resolves true when it and the following snapshot fetch succeeded. Never rejects. */
  run: (work: () => Promise<unknown>) => Promise<boolean>;
}

export interface ActionRunnerOptions {
  /** Fetches and applies a fresh snapshot after a successful action. */
  refresh: () => Promise<unknown>;
  /** Shows a failure's text as an error toast. */
  onError: (message: string) => void;
}

/**
 * The runner's state. Busy is a count of running actions shown as a flag, so
 * that two overlapping actions cannot clear each other's busy early.
 */
export function useActionRunnerState({ refresh, onError }: ActionRunnerOptions): ActionRunner {
  const [running, setRunning] = useState(0);
  const options = useRef({ refresh, onError });
  useEffect(() => {
    options.current = { refresh, onError };
  });

  const run = useCallback(async (work: () => Promise<unknown>) => {
    setRunning((n) => n + 1);
    try {
      await work();
      await options.current.refresh();
      return true;
    } catch (error) {
      options.current.onError(errorText(error));
      return false;
    } finally {
      setRunning((n) => n - 1);
    }
  }, []);

  return useMemo(() => ({ busy: running > 0, run }), [running, run]);
}

const ActionRunnerContext = createContext<ActionRunner | null>(null);

/** Makes one runner available to every feature below. */
export function ActionRunnerProvider({ runner, children }: { runner: ActionRunner; children: ReactNode }) {
  return <ActionRunnerContext value={runner}>{children}</ActionRunnerContext>;
}

/** The page's action runner. */
export function useActionRunner(): ActionRunner {
  const runner = useContext(ActionRunnerContext);
  if (!runner) throw new Error("useActionRunner outside ActionRunnerProvider");
  return runner;
}
