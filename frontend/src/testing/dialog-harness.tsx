// Test harness for the dialogs: a page frame with a snapshot fetched from
// the Desktop proxy, the action runner and the toast, like the real page.
import { render } from "@testing-library/react";
import { type ReactNode, useCallback, useEffect, useState } from "react";
import { vi } from "vitest";

import { ToastProvider, useShowToast } from "@/components/ui/toast";
import { ActionRunnerProvider, useActionRunnerState } from "@/lib/action-runner";
import { callDesktop, errorText } from "@/lib/desktop";
import type { State } from "@/lib/records";
import { makeState } from "@/testing/fake-desktop";

// Testing Library lets pending work settle after each user-event call with a
// zero timeout, advanced by hand only when it finds Jest's fake timers; give
// it Vitest's so that user-event works under fake timers.
(globalThis as { jest?: unknown }).jest ??= { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) };

function Frame({ children, poll }: { children: (snapshot: State, busy: boolean) => ReactNode; poll: boolean }) {
  const toast = useShowToast();
  const [snapshot, setSnapshot] = useState<State>(makeState());
  const refresh = useCallback(async () => setSnapshot(await callDesktop("GetState")), []);
  const runner = useActionRunnerState({ refresh, onError: (text) => toast(text, true) });
  useEffect(() => {
    refresh().catch((error: unknown) => toast(errorText(error), true));
    if (!poll) return;
    const timer = window.setInterval(() => {
      refresh().catch((error: unknown) => toast(errorText(error), true));
    }, 800);
    return () => window.clearInterval(timer);
  }, [refresh, toast, poll]);
  return (
    <ActionRunnerProvider runner={runner}>
      <main>
        <button type="button">页面按钮</button>
      </main>
      {children(snapshot, runner.busy)}
    </ActionRunnerProvider>
  );
}

/**
 * Renders dialogs inside the harness page; the snapshot is fetched at once
 * and, unless `poll` is false, every 800 ms.
 */
export function renderInPage(children: (snapshot: State, busy: boolean) => ReactNode, { poll = true } = {}) {
  return render(
    <ToastProvider>
      <Frame poll={poll}>{children}</Frame>
    </ToastProvider>,
  );
}

/** Advances fake time and lets the answers of pending calls reach React. */
export { advance } from "@/testing/timers";
