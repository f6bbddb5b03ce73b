// Helpers for tests that run under Vitest's fake timers.
import { act } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { vi } from "vitest";

/** Moves the fake clock on by `ms` and lets the answers it releases reach React. */
export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Lets pending answers reach React without moving the clock. */
export async function settle() {
  await advance(0);
}

/** A user-event session whose pauses go through the fake clock. */
export const user = () => userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
